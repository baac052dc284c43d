#include "signing/window/sign_window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/trace.h"
#include "base/utf.h"
#include "imaging/codec.h"
#include "signing/common/ansi_text.h"
#include "signing/common/app_log.h"
#include "signing/common/base64.h"
#include "signing/ink/pen_api.h"
#include "signing/ink/sign_data.h"

namespace qz::window {
namespace {

using signing::Base64DecodeString;
using signing::Base64EncodeString;
using signing::ToAnsiString;
using signing::WriteAppLog;

constexpr int kPacketBatch = 128;
constexpr uint16_t kClearScreenProducts[] = {0x5A31, 0x5A32, 0x5B14, 0x5B07};

int32_t FingerFap(const http::RequestParams& params) { return static_cast<int32_t>(params.fingerFap); }

imaging::Argb Opaque(uint32_t color) { return color | 0xFF000000u; }

const char* ImagePrefix(uint32_t image_type) {
  switch (image_type) {
    case 1:
      return "data:image/bmp;base64,";
    case 2:
      return "data:image/jpg;base64,";
    case 4:
      return "data:image/gif;base64,";
    default:
      return "data:image/png;base64,";
  }
}

}  // namespace

SignWindow::SignWindow(const SignWindowDeps& deps) : deps_(deps) {}

SignWindow::~SignWindow() {
  {
    std::lock_guard lock(session_mutex_);
    if (session_open_ || tablet_open_) CloseLocked();
    pen_reading_ = false;
  }
  StopCapture();
  JoinCaptureUnlessSelf();
  if (reader_.joinable()) reader_.join();
  ink::Pen_Denilize();
  WriteAppLog("OnDestroy ");
}

std::unique_lock<std::mutex> SignWindow::LockSession() {
  const std::thread::id self = std::this_thread::get_id();
  const bool on_reader = self == reader_id_.load();
  const bool on_capture = self == capture_id_.load();
  if (!on_reader && !on_capture) return std::unique_lock(session_mutex_);
  // On the pen-reader or capture thread: a close that is joining this thread
  // holds the lock, so give up once the close has stopped the thread's work.
  std::unique_lock lock(session_mutex_, std::try_to_lock);
  while (!lock.owns_lock()) {
    if ((on_reader && !pen_reading_) || (on_capture && !capturing_)) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  return lock;
}

tablet::tagTabletInfo SignWindow::TabletInfo() {
  std::lock_guard lock(ink_mutex_);
  return tablet_info_;
}

int SignWindow::InitializeSignSession() {
  std::unique_lock lock = LockSession();
  if (!lock.owns_lock()) return -13;
  if (deps_.host->IsShown() || session_open_) {
    WriteAppLog("QZ_eRestartOpen \n");
    return -13;
  }
  JoinReaderUnlessSelf();
  JoinCaptureUnlessSelf();
  session_open_ = true;
  sign_confirmed_ = false;
  ++generation_;
  http::RequestParams params = deps_.params->Snapshot();
  const AreaSize area = SessionAreaSize(params.width, params.height);
  const int32_t window_height = SessionWindowHeight(area.height, params.titleType);
  const WinRect window_rect = SessionWindowRect(deps_.screen, params.nOrgX, params.nOrgY, area.width, window_height);
  const WinRect area_in_window{0, kTitleBarHeight, area.width, area.height + kTitleBarHeight};
  {
    std::lock_guard ink(ink_mutex_);
    trace_.Clear();
    area_ready_ = true;
    finger_picture_.reset();
  }
  deps_.host->Place(window_rect, area_in_window);
  int32_t finger_fap = FingerFap(params);
  deps_.host->ApplyLayout(LayoutButtons(area_in_window, params.titleType, params.initMode, finger_fap));

  if (finger_fap == 1 || finger_fap == 2) {
    deps_.live_scan.Init();
    const bool no_scanner = deps_.live_scan.GetChannelCount() == -4;
    if (no_scanner) {
      finger_fap = -1;
      deps_.params->Update([](http::RequestParams& p) { p.fingerFap = static_cast<uint32_t>(-1); });
    }
    deps_.host->SetButtonShown(ButtonId::kFinger, !no_scanner);
    deps_.live_scan.Close();
  } else if (finger_fap != -1 && finger_fap != 0) {
    WriteAppLog("OnBnClickedBtnCon");
    CloseLocked();
    return -14;
  }

  {
    std::lock_guard ink(ink_mutex_);
    area_ = {0, 0, area.width, area.height};
    pen_was_down_ = false;
  }
  deps_.host->SetButtonEnabled(ButtonId::kResign, finger_fap != 2);
  deps_.host->SetButtonEnabled(ButtonId::kFinger, finger_fap == 2);
  LoadBackground(params, area);

  if (params.initMode == 0) {
    if (deps_.tablet->IsAbsent() != 0) {
      session_open_ = false;
      return -1;
    }
    tablet::tagTabletInfo info{};
    if (deps_.tablet->Open(&info) != 0) {
      WriteAppLog("QZInit fail");
      session_open_ = false;
      return -3;
    }
    tablet_open_ = true;
    pen_reading_ = true;
    {
      std::lock_guard ink(ink_mutex_);
      tablet_info_ = info;
      ink::Pen_Denilize();
      ink::Pen_Initilize(1, {0, 0, area.width, area.height}, static_cast<uint8_t>(params.nPenwidth & 0xFF),
                         info.pressure_levels);
      ink::Pen_SetColor(Opaque(params.pencolor));
      if (background_) {
        ink::Pen_SetBackground(*background_, 1.0f, background_rect_.x, background_rect_.y, background_rect_.width,
                               background_rect_.height);
      }
    }
    if (finger_fap == 2) {
      need_show_fpr_tip_ = true;
      CaptureFinger();
    } else if (!StartPenReader()) {
      pen_reading_ = false;
      deps_.tablet->Close();
      tablet_open_ = false;
      session_open_ = false;
      return -3;
    }
    deps_.host->SetResignText("重签");
    ShowPadTexts(params);
    if (params.recognizeFlag != 0) deps_.recognizer->StartSession();
  } else if (params.initMode == 1) {
    deps_.host->SetResignText("重现笔迹");
  }

  if (params.showDialog != 0) {
    deps_.host->SetShown(true);
  }
  base::TraceF("session open: area %dx%d, initMode %u, showDialog %u, fingerFap %d, recognizeFlag %u", area.width,
               area.height, params.initMode, params.showDialog, finger_fap, params.recognizeFlag);
  return 0;
}

void SignWindow::LoadBackground(const http::RequestParams& params, const AreaSize& area) {
  const std::vector<uint8_t> bytes = Base64DecodeString(params.backPage);
  std::optional<imaging::Image> picture;
  if (!bytes.empty()) picture = imaging::DecodeImage(bytes);
  std::lock_guard ink(ink_mutex_);
  background_ = std::move(picture);
  background_rect_ = {};
  if (!background_ || background_->width() <= 0 || background_->height() <= 0) {
    background_.reset();
    return;
  }
  const float pw = static_cast<float>(background_->width());
  const float ph = static_cast<float>(background_->height());
  if (pw > area.width || ph > area.height) {
    const float s = std::min(area.width / pw, area.height / ph);
    background_rect_ = {0, 0, pw * s, ph * s};
  } else {
    background_rect_ = {0, 0, pw, ph};
  }
}

bool SignWindow::StartPenReader() {
  const uint64_t generation = generation_;
  try {
    reader_ = std::thread([this, generation] { PenReadThread(generation); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SignWindow::JoinReaderUnlessSelf() {
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) {
    reader_.join();
  }
}

void SignWindow::ShowPadTexts(const http::RequestParams& params) {
  for (int i = 0; i <= params.setText.highest_index && i < http::kSetTextItemCount; ++i) {
    const http::SetTextItem& item = params.setText.items[i];
    deps_.tablet->ShowText(item.x, item.y, ToAnsiString(item.text));
  }
}

void SignWindow::OnBnClickedBtnClo() {
  std::unique_lock lock = LockSession();
  if (!lock.owns_lock()) return;
  CloseLocked();
}

void SignWindow::CloseLocked() {
  ++replay_epoch_;
  capture_timeout_s_ = 0;
  pen_reading_ = false;
  deps_.host->SetShown(false);
  deps_.params->ResetAfterSessionClose();
  session_open_ = false;
  {
    const http::RequestParams params = deps_.params->Snapshot();
    std::lock_guard ink(ink_mutex_);
    if (cache_) DrawBackgroundLocked(*cache_, params);
  }
  StopCapture();
  // The fingerprint is biometric data: it does not outlive its session.
  RemoveFingerFiles();
  OnClose();
  WriteAppLog("enddialogaa");
  base::Trace("session closed");
}

void SignWindow::OnClose() {
  {
    std::lock_guard ink(ink_mutex_);
    area_ready_ = false;
    cache_.reset();
    area_surface_.reset();
  }
  if (tablet_open_) {
    JoinReaderUnlessSelf();
    deps_.tablet->Close();
    tablet_open_ = false;
  }
  WriteAppLog("OnClose");
}

int SignWindow::GetDeviceStatus() { return deps_.tablet->IsAbsent() == 0 ? 1 : 0; }

bool SignWindow::IsWindowShown() { return deps_.host->IsShown(); }

void SignWindow::ResetSignConfirmation() { sign_confirmed_ = false; }

bool SignWindow::IsSignConfirmed() { return sign_confirmed_; }

bool SignWindow::TakeSignConfirmation() { return sign_confirmed_.exchange(false); }

void SignWindow::OnBnClickedBtnCon() {
  std::unique_lock lock = LockSession();
  if (!lock.owns_lock()) return;
  ConfirmLocked();
}

void SignWindow::ConfirmLocked() {
  WriteAppLog("OnBnClickedBtnCon");
  finger_mode_sent_ = false;
  const int32_t finger_fap = FingerFap(deps_.params->Snapshot());
  const bool has_ink = ink::Pen_HasInk();
  bool has_finger;
  {
    std::lock_guard ink(ink_mutex_);
    has_finger = finger_picture_.has_value();
  }
  if (finger_fap <= 1 && !has_ink) {
    const uint16_t product = TabletInfo().product_id;
    if (product == kDisplayPadProductId) {
      ClearSignImpl();
    } else if (product == 0x5A32) {
      deps_.tablet->ClearScreen();
    }
    return;
  }
  if (finger_fap == 1 && !has_finger) {
    deps_.host->SetButtonEnabled(ButtonId::kFinger, true);
    OnBnClickedBtnFinger();
    return;
  }
  if (finger_fap == 2 && !has_finger) return;
  if (finger_fap == 0 || finger_fap == -1 || finger_fap == 1 || finger_fap == 2) {
    WriteAppLog("OkSign");
    base::Trace("signature confirmed");
    sign_confirmed_ = true;
  }
  CloseLocked();
}

void SignWindow::OnBnClickedBtnFinger() {
  const int32_t finger_fap = FingerFap(deps_.params->Snapshot());
  if (finger_fap == 1 && !ink::Pen_HasInk()) {
    deps_.host->Repaint();
    deps_.host->FlashPrompt("请先签名再采集指纹");
    return;
  }
  CaptureFinger();
}

void SignWindow::ClearSign() { ClearSignImpl(); }

void SignWindow::ClearSignImpl() {
  const http::RequestParams params = deps_.params->Snapshot();
  {
    std::lock_guard ink(ink_mutex_);
    if (cache_) DrawBackgroundLocked(*cache_, params);
    trace_.Clear();
    ink::Pen_Clear();
  }
  const uint16_t product = TabletInfo().product_id;
  if (std::find(std::begin(kClearScreenProducts), std::end(kClearScreenProducts), product) !=
      std::end(kClearScreenProducts)) {
    deps_.tablet->ClearScreen();
  }
  sign_confirmed_ = false;
  if (product == kDisplayPadProductId) deps_.sleeper->SleepMs(1000);
  ShowPadTexts(params);
  if (FingerFap(params) == 1) deps_.host->SetButtonEnabled(ButtonId::kFinger, false);
  deps_.host->Repaint();
  base::Trace("signature cleared");
}

void SignWindow::OnBnClickedBtnResign() {
  std::optional<ink::SlicedReplay> replay;
  uint64_t epoch = 0;
  {
    std::unique_lock lock = LockSession();
    if (!lock.owns_lock()) return;
    const http::RequestParams params = deps_.params->Snapshot();
    if (params.initMode == 0) {
      {
        std::lock_guard ink(ink_mutex_);
        finger_picture_.reset();
      }
      if (FingerFap(params) == 1) deps_.tablet->StartSign();
      ClearSignImpl();
      if ((FingerFap(params) == 1 || FingerFap(params) == 2) && capturing_) StopCapture();
    } else if (params.initMode == 1) {
      epoch = replay_epoch_;
      replay = ReplaySignData(params);
    }
  }
  if (replay) DrawReplay(*replay, epoch);
}

void SignWindow::InterruptReplay(bool for_good) {
  if (for_good) replays_stopped_ = true;
  ++replay_epoch_;
}

std::optional<ink::SlicedReplay> SignWindow::ReplaySignData(const http::RequestParams& params) {
  ink::Pen_Denilize();
  {
    std::lock_guard ink(ink_mutex_);
    if (cache_) DrawBackgroundLocked(*cache_, params);
  }
  deps_.host->Repaint();
  std::vector<uint8_t> bytes = Base64DecodeString(params.sourceData);
  bytes.push_back(0);
  if (bytes.size() < ink::kSignDataHeaderBytes) return std::nullopt;
  const std::optional<ink::ParsedSignData> parsed = ink::ParseSignData(bytes);
  if (!parsed || ink::Pen_LoadSignData(bytes) != 1) {
    base::Trace("replay: sign data refused");
    return std::nullopt;
  }
  base::TraceF("replay: %zu records", parsed->records.size());
  const ink::SignDataHeader& header = parsed->header;
  ink::Pen_Initilize(1, {0, 0, header.canvas_width, header.canvas_height}, static_cast<uint8_t>(header.width_level),
                     header.pressure_levels);
  {
    std::lock_guard ink(ink_mutex_);
    if (!area_ready_) return std::nullopt;
    EnsureCacheLocked(params);
  }
  return ink::Pen_StartReplay(params.backcolor & 0xFFFFFF, kBorderWidth);
}

void SignWindow::DrawReplay(ink::SlicedReplay& replay, uint64_t epoch) {
  constexpr size_t kSliceRecords = 64;
  while (!replay.done()) {
    {
      std::lock_guard ink(ink_mutex_);
      if (replays_stopped_ || replay_epoch_ != epoch || !cache_) return;
      replay.DrawSlice(*cache_, kSliceRecords);
    }
    deps_.host->Repaint();
  }
}

void SignWindow::EnsureCacheLocked(const http::RequestParams& params) {
  if (cache_) return;
  const int width = std::max(area_.width(), 1);
  const int height = std::max(area_.height(), 1);
  cache_ = imaging::CairoCanvas::Create(width, height);
  if (cache_) DrawBackgroundLocked(*cache_, params);
  area_surface_ = imaging::CairoCanvas::Create(width, height);
}

void SignWindow::DrawBackgroundLocked(imaging::Canvas& canvas, const http::RequestParams& params) {
  const float w = static_cast<float>(canvas.width());
  const float h = static_cast<float>(canvas.height());
  canvas.FillRect({0, 0, w, h}, Opaque(params.backcolor));
  if (background_) canvas.DrawImage(*background_, background_rect_);
  const imaging::Argb border = Opaque(params.bordercolor);
  const float b = static_cast<float>(kBorderWidth);
  canvas.FillRect({0, 0, w, b}, border);
  canvas.FillRect({0, h - b, w, b}, border);
  canvas.FillRect({0, 0, b, h}, border);
  canvas.FillRect({w - b, 0, b, h}, border);
}

void SignWindow::PenReadThread(uint64_t generation) {
  // The id is set and cleared by the thread itself, so a later thread that
  // gets the same id is never taken for this one.
  reader_id_ = std::this_thread::get_id();
  std::vector<tablet::tagPenPacket> packets(kPacketBatch);
  tablet::tagPenPacket previous{};
  const tablet::tagTabletInfo info = TabletInfo();
  auto reading = [&] { return pen_reading_ && generation_ == generation; };
  while (reading()) {
    const int count = deps_.tablet->GetPoints(kPacketBatch, packets.data());
    if (count <= 0) continue;
    const http::RequestParams params = deps_.params->Snapshot();
    // Packets after a close (the pad's OK key) belong to no session: a clear
    // key among them would wipe the confirmed signature.
    for (int i = 0; i < count && i < kPacketBatch && reading(); ++i) {
      const tablet::tagPenPacket& packet = packets[i];
      if (packet.key == tablet::kPadKeyOk) {
        OnBnClickedBtnCon();
        continue;
      }
      if (packet.key == tablet::kPadKeyClear) {
        ClearSignImpl();
        continue;
      }
      if (packet.key != 0) continue;
      const uint32_t dx = static_cast<uint32_t>(std::abs(packet.x - previous.x));
      const uint32_t dy = static_cast<uint32_t>(std::abs(packet.y - previous.y));
      if (packet.pressure > 1 &&
          (dx > static_cast<uint32_t>(info.max_x) / 2 || dy > static_cast<uint32_t>(info.max_y) / 2)) {
        WriteAppLog("XY is not near！\n");
      }
      previous = packet;
      const uint32_t packed = (static_cast<uint32_t>(packet.x & 0xFFFF) << 16) | (packet.y & 0xFFFF);
      HandlePenPoint(packed, packet.pressure, params);
    }
  }
  reader_id_ = std::thread::id{};
}

void SignWindow::OnPenPoint(uint32_t packed_point, int32_t pressure) {
  HandlePenPoint(packed_point, pressure, deps_.params->Snapshot());
}

void SignWindow::HandlePenPoint(uint32_t packed_point, int32_t pressure, const http::RequestParams& params) {
  bool drew;
  bool stroke_finished;
  {
    std::lock_guard ink(ink_mutex_);
    const bool was_down = pen_was_down_;
    drew = HandlePenPointLocked(packed_point, pressure, params);
    stroke_finished = was_down && !pen_was_down_;
  }
  if (stroke_finished) base::Trace("stroke ended");
  if (stroke_finished && FingerFap(params) == 1) deps_.host->SetButtonEnabled(ButtonId::kFinger, true);
  if (drew && params.showDialog != 0) deps_.host->Repaint();
}

bool SignWindow::HandlePenPointLocked(uint32_t packed_point, int32_t pressure, const http::RequestParams& params) {
  if (!area_ready_) return false;
  EnsureCacheLocked(params);
  const uint32_t device_x = packed_point >> 16;
  const uint32_t device_y = packed_point & 0xFFFF;
  const std::optional<AreaPoint> mapped =
      MapDevicePoint(area_, device_x, device_y, tablet_info_.max_x, tablet_info_.max_y);
  const bool down = (pressure & 0xFFFF) != 0;
  // A pen lifted outside the area ends its stroke at the last point inside.
  if (!mapped && !(pen_was_down_ && !down)) return false;
  const AreaPoint point = mapped ? *mapped : last_point_;
  const int32_t top_pressure = std::max(tablet_info_.pressure_levels - 1, 0);
  const int32_t clamped = std::clamp(pressure, 0, top_pressure);
  const uint16_t word = static_cast<uint16_t>((clamped & 0xFFF) | (params.nPenwidth << 12));

  auto emit = [&](ink::PenPointType type) {
    if (params.showDialog != 0) {
      ink::Pen_DrawPoint(area_surface_.get(), point.x, point.y, word, type);
      ink::Pen_DrawCachePoint(cache_.get(), point.x, point.y, word, type);
    } else {
      ink::Pen_RecordPoint(point.x, point.y, word, type);
    }
  };
  const auto x16 = static_cast<int16_t>(point.x);
  const auto y16 = static_cast<int16_t>(point.y);
  bool drew = false;
  if (!pen_was_down_ && down) {
    emit(ink::PenPointType::kDown);
    trace_.AppendPoint(x16, y16);
    drew = true;
  } else if (pen_was_down_ && down) {
    emit(ink::PenPointType::kMove);
    const double dx = point.x - last_point_.x;
    const double dy = point.y - last_point_.y;
    if (dx * dx + dy * dy > 4.0) trace_.AppendPoint(x16, y16);
    drew = true;
  } else if (pen_was_down_ && !down) {
    emit(ink::PenPointType::kMove);
    emit(ink::PenPointType::kUp);
    trace_.AppendPointAndStrokeEnd(x16, y16);
    drew = true;
  }
  pen_was_down_ = down;
  last_point_ = point;
  return drew;
}

std::vector<int16_t> SignWindow::StrokeTraceValues() {
  std::lock_guard ink(ink_mutex_);
  const auto values = trace_.values();
  return {values.begin(), values.end()};
}

std::string SignWindow::GetSignImageDataUrl(const http::RequestParams& params) {
  bool has_finger;
  {
    std::lock_guard ink(ink_mutex_);
    has_finger = finger_picture_.has_value();
  }
  // A fingerprint-only confirmation exports the fingerprint.
  if (!ink::Pen_HasInk() && !has_finger) return "no Sign";
  const auto kind = static_cast<ink::SignImageKind>(static_cast<int32_t>(params.nImageType) - 1);
  std::vector<uint8_t> image;
  bool saved;
  if (params.nImageWidth != 0 && params.nImageHeight != 0) {
    const ink::Rect target{0, 0, static_cast<int32_t>(std::min<uint32_t>(params.nImageWidth, 0x7FFFFFFF)),
                           static_cast<int32_t>(std::min<uint32_t>(params.nImageHeight, 0x7FFFFFFF))};
    saved = ink::Pen_SaveImageToRect(&image, kind, target);
  } else {
    saved = ink::Pen_SaveImage(&image, kind);
  }
  WriteAppLog("saveImage");
  base::TraceF("image: type %u, %zu bytes%s", params.nImageType, image.size(), saved ? "" : " (not rendered)");
  return ImagePrefix(params.nImageType) + (saved ? Base64EncodeString(image) : std::string());
}

std::string SignWindow::GetRecognizedText(const http::RequestParams& request) {
  std::vector<int16_t> trace;
  {
    std::lock_guard ink(ink_mutex_);
    if (trace_.empty()) return {};
    trace_.AppendTraceEnd();
    const auto values = trace_.values();
    trace.assign(values.begin(), values.end());
    trace_.RemoveTraceEnd();
  }
  if (!deps_.recognizer->Recognize(trace)) {
    base::Trace("recognition: failed");
    return {};
  }
  const uint32_t max_candidates = request.maxCandNum;
  const auto candidates = deps_.recognizer->FetchCandidates(10);
  base::TraceF("recognition: %zu candidates", candidates ? candidates->size() : size_t{0});
  std::string text;
  if (candidates) text = JoinCandidates(*candidates, max_candidates);
  deps_.params->Update([](http::RequestParams& p) {
    p.maxCandNum = 1;
    p.recognizeFlag = 0;
  });
  return text;
}

std::string SignWindow::GetSignDataBase64() {
  std::vector<uint8_t> data;
  if (!ink::Pen_SaveSignData(&data)) return {};
  base::TraceF("sign data: %zu bytes", data.size());
  return Base64EncodeString(data);
}

void SignWindow::PaintArea(const std::function<void(imaging::CairoCanvas& area)>& paint) {
  const http::RequestParams params = deps_.params->Snapshot();
  std::lock_guard ink(ink_mutex_);
  if (cache_) {
    paint(*cache_);
    return;
  }
  auto empty = imaging::CairoCanvas::Create(std::max(area_.width(), 1), std::max(area_.height(), 1));
  if (!empty) return;
  DrawBackgroundLocked(*empty, params);
  paint(*empty);
}

PaintInfo SignWindow::CurrentPaintInfo() {
  const http::RequestParams params = deps_.params->Snapshot();
  PaintInfo info;
  {
    std::lock_guard ink(ink_mutex_);
    info.area_width = area_.width();
    info.area_height = area_.height();
  }
  info.button_strip_below = HasButtonStripBelow(params.titleType);
  if (TitleTextHidden(params.titleType)) return info;
  if (!params.nLogo.empty()) {
    info.title = base::Utf16ToUtf8(params.nLogo);
    return info;
  }
  switch (FingerFap(params)) {
    case 0:
    case -1:
      info.title = "书写完毕后点“确定”！";
      break;
    case 1:
      info.title = "书写并采集指纹完毕后点“确定”！";
      break;
    case 2:
      info.title = "采集指纹完毕后点“确定”！";
      break;
    default:
      break;
  }
  return info;
}

bool SignWindow::TakeFingerprintTip() {
  if (FingerFap(deps_.params->Snapshot()) != 2) return false;
  return need_show_fpr_tip_.exchange(false);
}

}  // namespace qz::window
