#include "signing/window/sign_window.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/trace.h"
#include "base/utf.h"
#include "platform/open_file_limit.h"
#include "signing/common/ansi_text.h"
#include "signing/common/app_log.h"
#include "signing/common/base64.h"
#include "signing/ink/sign_data.h"

namespace qz::window {
namespace {

using base::Base64Encode;
using signing::Base64DecodeString;
using signing::ToAnsiString;
using signing::WriteAppLog;

constexpr uint16_t kClearScreenProducts[] = {0x5A31, 0x5A32, 0x5B14, 0x5B07};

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

SignWindow::SignWindow(const SignWindowDeps& deps)
    : deps_(deps),
      picture_(deps_.make_canvas),
      reconnect_(*deps_.tablet, deps_.clock != nullptr ? *deps_.clock : base::SystemClock()),
      reader_(deps_, picture_, generation_,
              PadKeys{[this] { OnBnClickedBtnCon(); }, [this] { ClearSign(); }, [this] { TakeTabletBack(); }}),
      capture_(deps_, picture_, generation_, [this] { OnBnClickedBtnCon(); }) {}

SignWindow::~SignWindow() {
  {
    std::lock_guard lock(session_mutex_);
    if (session_open_ || tablet_open_) CloseLocked();
    reader_.Stop();
  }
  capture_.Stop();
  capture_.JoinUnlessSelf();
  reader_.JoinUnlessSelf();
  deps_.ink->Deinitialize();
  WriteAppLog("OnDestroy ");
}

std::unique_lock<std::mutex> SignWindow::LockSession() {
  const bool on_reader = reader_.OnReaderThread();
  const bool on_capture = capture_.OnCaptureThread();
  if (!on_reader && !on_capture) {
    ++session_waiters_;
    std::unique_lock lock(session_mutex_);
    --session_waiters_;
    return lock;
  }
  // On the pen-reader or capture thread: a close that is joining this thread
  // holds the lock, so give up once the close has stopped the thread's work.
  // A thread that waits for the session goes first: a pad that presses its
  // keys without end would otherwise keep a close out.
  std::unique_lock lock(session_mutex_, std::defer_lock);
  while (session_waiters_ > 0 || !lock.try_lock()) {
    if ((on_reader && !reader_.reading()) || (on_capture && !capture_.capturing())) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return lock;
}

int SignWindow::InitializeSignSession(const session::ParamChange& request) {
  std::unique_lock lock = LockSession();
  if (!lock.owns_lock()) return -13;
  if (deps_.host->IsShown() || session_open_) {
    WriteAppLog("QZ_eRestartOpen \n");
    return -13;
  }
  // This request's values come into force here, while no session runs.
  const session::RequestParams before = deps_.params->Snapshot();
  if (request) deps_.params->Update(request);
  session::RequestParams params = deps_.params->Snapshot();
  int32_t finger_fap = static_cast<int32_t>(params.fingerFap);
  if (finger_fap < -1 || finger_fap > 2) {
    // Refused: the values stay as they were, the window as it is.
    deps_.params->Update([&](session::RequestParams& p) { p = before; });
    return -14;
  }
  reader_.JoinUnlessSelf();
  capture_.JoinUnlessSelf();
  session_open_ = true;
  ++generation_;
  try {
    return OpenLocked(std::move(params), finger_fap);
  } catch (const std::bad_alloc&) {
    // Whatever the open started stops, and it fails as one whose area
    // cannot be had.
    reader_.Stop();
    capture_.TimeOutNow();
    capture_.Stop();
    if (tablet_open_) {
      reader_.JoinUnlessSelf();
      deps_.tablet->Close();
      tablet_open_ = false;
    }
    const int code = FailOpen(-3);
    WriteAppLog("QZInit fail: out of memory");
    return code;
  }
}

int SignWindow::OpenLocked(session::RequestParams params, int32_t finger_fap) {
  if (params.initMode != 1 && !params.sourceData.empty()) {
    // Only a replay reads it: up to 32 MiB need not wait for the session's end.
    params.sourceData.clear();
    deps_.params->Update([](session::RequestParams& p) { p.sourceData.clear(); });
  }
  const AreaSize area = SessionAreaSize(params.width, params.height);
  const int32_t window_height = SessionWindowHeight(area.height, params.titleType);
  const imaging::Rect window_rect =
      SessionWindowRect(deps_.screen, params.nOrgX, params.nOrgY, area.width, window_height);
  const imaging::Rect area_in_window{0, kTitleBarHeight, area.width, area.height + kTitleBarHeight};
  reader_.BeginSession();
  deps_.host->Place(window_rect, area_in_window);
  deps_.host->ApplyLayout(LayoutButtons(area_in_window, params.titleType, params.initMode, finger_fap));

  if (finger_fap == 1 || finger_fap == 2) {
    deps_.live_scan.Init();
    const bool no_scanner = deps_.live_scan.GetChannelCount() == -4;
    if (no_scanner) {
      finger_fap = -1;
      deps_.params->Update([](session::RequestParams& p) { p.fingerFap = static_cast<uint32_t>(-1); });
    }
    deps_.host->SetButtonShown(ButtonId::kFinger, !no_scanner);
    deps_.live_scan.Close();
  }

  reader_.SetArea({0, 0, area.width, area.height});
  deps_.host->SetButtonEnabled(ButtonId::kOk, true);
  deps_.host->SetButtonEnabled(ButtonId::kResign, finger_fap != 2);
  deps_.host->SetButtonEnabled(ButtonId::kFinger, finger_fap == 2);
  if (!picture_.LoadBackground(params, area)) {
    WriteAppLog("QZInit fail: no memory for the background picture");
    return FailOpen(-3);
  }
  if (!picture_.EnsureCacheIfReady(params)) {
    WriteAppLog("QZInit fail: no memory for the signing area");
    return FailOpen(-3);
  }
  tablet::tagTabletInfo info{};
  if (params.initMode == 0) {
    if (deps_.tablet->IsAbsent() != 0) {
      WriteAppLog("QZInit: no supported tablet found (" + std::to_string(deps_.tablet->UsbDevicesSeen()) +
                  " USB devices looked at)");
      return FailOpen(-1);
    }
    if (deps_.tablet->Open(&info) != 0) {
      WriteAppLog(platform::OutOfDescriptors() ? "QZInit fail: out of descriptors" : "QZInit fail");
      WriteAppLog("QZInit: tablet not opened: " + deps_.tablet->LastOpenFailure().text);
      return FailOpen(-3);
    }
    tablet_open_ = true;
  }
  reconnect_.Begin(params.initMode == 0 ? info.product_id : 0);

  // The session opens: nothing an earlier signer left, confirmed or not,
  // reaches it or outlives its start.
  sign_confirmed_ = false;
  reader_.ForgetSignature();
  session_init_mode_ = params.initMode;
  session_finger_fap_ = finger_fap;
  session_source_ = params.sourceData;
  reader_.SetFingerFap(finger_fap);

  if (params.initMode == 0) {
    reader_.Arm();
    reader_.StartInk(info, area, params);
    if (finger_fap == 2) {
      need_show_fpr_tip_ = true;
      capture_.Capture();
    } else if (!reader_.Start(generation_)) {
      reader_.Stop();
      deps_.tablet->Close();
      tablet_open_ = false;
      return FailOpen(-3);
    }
    deps_.host->SetResignText("重签");
    ShowPadTexts(params);
    if (params.recognizeFlag != 0) {
      deps_.recognizer->StartSession();
      recognition_ready_ = true;
    }
  } else if (params.initMode == 1) {
    deps_.host->SetResignText("重现笔迹");
    if (!ReadSourceData(session_source_)) {
      // Nothing to replay: OK and the replay button could do nothing.
      deps_.host->SetButtonEnabled(ButtonId::kOk, false);
      deps_.host->SetButtonEnabled(ButtonId::kResign, false);
    }
  }

  if (params.showDialog != 0) {
    deps_.host->SetShown(true);
  }
  base::TraceF("session open: area %dx%d, initMode %u, showDialog %u, fingerFap %d, recognizeFlag %u", area.width,
               area.height, params.initMode, params.showDialog, finger_fap, params.recognizeFlag);
  return 0;
}

std::optional<ink::ParsedSignData> SignWindow::ReadSourceData(const session::SharedBytes& source) {
  // Only the bytes the text holds: one made up at the end would complete
  // sign data that lost its last character on the way.
  const std::vector<uint8_t> bytes = Base64DecodeString(source);
  std::optional<ink::ParsedSignData> parsed = ink::ParseSignData(bytes);
  sign_data_refused_ = !parsed;
  if (!parsed) {
    WriteAppLog("sourceData refused");
    base::Trace("replay: sign data refused");
  }
  return parsed;
}

int SignWindow::FailOpen(int code) {
  picture_.Close();
  session_open_ = false;
  return code;
}

void SignWindow::ShowPadTexts(const session::RequestParams& params) {
  for (int i = 0; i <= params.setText.highest_index && i < session::kSetTextItemCount; ++i) {
    const session::SetTextItem& item = params.setText.items[i];
    deps_.tablet->ShowText(item.x, item.y, ToAnsiString(item.text));
  }
}

void SignWindow::TakeTabletBack() {
  const PadLink before = reconnect_.link();
  if (reconnect_.Try()) {
    std::unique_lock lock = LockSession();
    // A close that began meanwhile closes the pad again: no texts for it.
    if (lock.owns_lock() && session_open_ && reader_.reading()) ShowPadTexts(deps_.params->Snapshot());
  }
  if (reconnect_.link() != before) deps_.host->Repaint();
}

void SignWindow::OnBnClickedBtnClo() {
  std::unique_lock lock = LockSession();
  if (!lock.owns_lock()) return;
  CloseLocked();
}

void SignWindow::CloseLocked() {
  ++replay_epoch_;
  capture_.TimeOutNow();
  reader_.Stop();
  deps_.host->SetShown(false);
  deps_.params->ResetAfterSessionClose();
  session_open_ = false;
  sign_data_refused_ = false;
  session_init_mode_ = 0;
  session_finger_fap_ = 0;
  session_source_.clear();
  reader_.SetFingerFap(0);
  picture_.RepaintBackground(deps_.params->Snapshot());
  capture_.Stop();
  // The fingerprint is biometric data: it does not outlive its session.
  capture_.RemoveFingerFiles();
  OnClose();
  WriteAppLog("enddialogaa");
  base::Trace("session closed");
}

void SignWindow::OnClose() {
  picture_.Close();
  if (tablet_open_) {
    reader_.JoinUnlessSelf();
    deps_.tablet->Close();
    tablet_open_ = false;
  }
  WriteAppLog("OnClose");
}

int SignWindow::GetDeviceStatus() {
  return deps_.tablet->IsAbsent() == 0 ? 1 : 0;
}

bool SignWindow::IsWindowShown() {
  const std::unique_lock lock = LockSession();
  return deps_.host->IsShown() || sign_confirmed_;
}

void SignWindow::ResetSignConfirmation() {
  std::unique_lock lock = LockSession();
  sign_confirmed_ = false;
  // A dropped signature is gone, not merely unconfirmed.
  if (lock.owns_lock() && !session_open_) reader_.ForgetSignature();
}

bool SignWindow::IsSignConfirmed() {
  return sign_confirmed_;
}

bool SignWindow::TakeSignConfirmation() {
  return sign_confirmed_.exchange(false);
}

void SignWindow::RestoreSignConfirmation() {
  sign_confirmed_ = true;
}

bool SignWindow::IsSignDataRefused() {
  return session_open_ && sign_data_refused_;
}

void SignWindow::OnBnClickedBtnCon() {
  std::unique_lock lock = LockSession();
  // With no session open there is nothing of this signer's to confirm.
  if (!lock.owns_lock() || !session_open_) return;
  ConfirmLocked();
}

void SignWindow::ConfirmLocked() {
  WriteAppLog("OnBnClickedBtnCon");
  capture_.ForgetFingerMode();
  const int32_t finger_fap = session_finger_fap_;
  const bool has_ink = deps_.ink->HasInk();
  const bool has_finger = picture_.HasFinger();
  if (finger_fap <= 1 && !has_ink) {
    const uint16_t product = reader_.TabletInfo().product_id;
    if (product == kDisplayPadProductId) {
      ClearSignLocked();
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
  const bool confirmed = finger_fap == 0 || finger_fap == -1 || finger_fap == 1 || finger_fap == 2;
  if (confirmed) {
    WriteAppLog("OkSign");
    base::Trace("signature confirmed");
  }
  CloseLocked();
  // Handed out only once the window is hidden: a page that got the signature
  // is never told that the signer is still writing.
  if (confirmed) sign_confirmed_ = true;
}

void SignWindow::OnBnClickedBtnFinger() {
  if (!session_open_) return;
  if (session_finger_fap_ == 1 && !deps_.ink->HasInk()) {
    deps_.host->Repaint();
    deps_.host->FlashPrompt("请先签名再采集指纹");
    return;
  }
  capture_.Capture();
}

void SignWindow::CaptureFinger() {
  capture_.Capture();
}

void SignWindow::ClearSign() {
  std::unique_lock lock = LockSession();
  // With no session open there is no ink to clear, and a confirmed signature
  // waits for its page.
  if (!lock.owns_lock() || !session_open_) return;
  ClearSignLocked();
}

void SignWindow::ClearSignLocked() {
  // A replay stops before the clear, and one still loading loads nothing: the
  // area never shows less ink than the engine holds, nor more.
  ++replay_epoch_;
  const session::RequestParams params = deps_.params->Snapshot();
  reader_.ClearInk(params);
  const uint16_t product = reader_.TabletInfo().product_id;
  if (std::find(std::begin(kClearScreenProducts), std::end(kClearScreenProducts), product) !=
      std::end(kClearScreenProducts)) {
    deps_.tablet->ClearScreen();
  }
  sign_confirmed_ = false;
  if (product == kDisplayPadProductId) deps_.sleeper->SleepMs(1000);
  ShowPadTexts(params);
  if (session_finger_fap_ == 1) deps_.host->SetButtonEnabled(ButtonId::kFinger, false);
  deps_.host->Repaint();
  base::Trace("signature cleared");
}

void SignWindow::OnBnClickedBtnResign() {
  session::SharedBytes source;
  session::RequestParams params;
  uint64_t epoch = 0;
  {
    std::unique_lock lock = LockSession();
    if (!lock.owns_lock() || !session_open_) return;
    params = deps_.params->Snapshot();
    const int32_t finger_fap = session_finger_fap_;
    if (session_init_mode_ == 0) {
      picture_.DropFinger();
      if (finger_fap == 1) deps_.tablet->StartSign();
      ClearSignLocked();
      if ((finger_fap == 1 || finger_fap == 2) && capture_.capturing()) capture_.Stop();
      return;
    }
    if (session_init_mode_ != 1) return;
    // From here a clear or a close moves the epoch: the replay then loads
    // nothing, or stops drawing what it loaded.
    epoch = replay_epoch_;
    source = session_source_;
    deps_.ink->Deinitialize();
    picture_.RepaintBackground(params);
  }
  deps_.host->Repaint();
  bool refused = false;
  std::optional<ink::SlicedReplay> replay = LoadReplay(source, params, epoch, refused);
  if (refused) {
    deps_.host->Repaint();
    deps_.host->FlashPrompt(kSignDataRefusedText);
  }
  if (replay) DrawReplay(*replay, epoch);
}

void SignWindow::InterruptReplay(bool for_good) {
  if (for_good) replays_stopped_ = true;
  ++replay_epoch_;
}

std::optional<ink::SlicedReplay> SignWindow::LoadReplay(const session::SharedBytes& source,
                                                        const session::RequestParams& params, uint64_t epoch,
                                                        bool& refused) {
  const std::optional<ink::ParsedSignData> parsed = ReadSourceData(source);
  refused = !parsed;
  if (refused) return std::nullopt;
  base::TraceF("replay: %zu records", parsed->records.size());
  const ink::SignDataHeader& header = parsed->header;
  // Under the ink mutex, which a clear takes to empty the engine: a clear
  // either finds the data loaded and stops the drawing, or has moved the
  // epoch and nothing is loaded.
  base::MutexLock ink(picture_.mutex());
  if (replays_stopped_ || replay_epoch_ != epoch) return std::nullopt;
  deps_.ink->LoadSignData(*parsed);
  deps_.ink->Initialize(1, {0, 0, header.canvas_width, header.canvas_height}, static_cast<uint8_t>(header.width_level),
                        header.pressure_levels);
  if (!picture_.readyLocked() || !picture_.EnsureCacheLocked(params)) return std::nullopt;
  return deps_.ink->StartReplay(params.backcolor & 0xFFFFFF, kBorderWidth);
}

void SignWindow::DrawReplay(ink::SlicedReplay& replay, uint64_t epoch) {
  while (!replay.done()) {
    const size_t drawn = picture_.DrawReplaySlice(replay, ink::kReplaySliceWork,
                                                  [&] { return !replays_stopped_ && replay_epoch_ == epoch; });
    if (drawn == 0) return;
    deps_.ink->DrawLayerRecords(drawn);
    deps_.host->Repaint();
  }
}

void SignWindow::OnPenPoint(uint32_t packed_point, int32_t pressure) {
  reader_.HandlePenPoint(packed_point, pressure, deps_.params->Snapshot());
}

std::optional<std::string> SignWindow::GetSignImageDataUrl(const session::RequestParams& params) {
  const bool has_finger = picture_.HasFinger();
  // A fingerprint-only confirmation exports the fingerprint.
  if (!deps_.ink->HasInk() && !has_finger) return "no Sign";
  const auto kind = static_cast<ink::SignImageKind>(static_cast<int32_t>(params.nImageType) - 1);
  std::vector<uint8_t> image;
  bool saved;
  if (params.nImageWidth != 0 && params.nImageHeight != 0) {
    const imaging::Rect target{0, 0, static_cast<int32_t>(std::min<uint32_t>(params.nImageWidth, 0x7FFFFFFF)),
                               static_cast<int32_t>(std::min<uint32_t>(params.nImageHeight, 0x7FFFFFFF))};
    saved = deps_.ink->SaveImageToRect(&image, kind, target);
  } else {
    saved = deps_.ink->SaveImage(&image, kind);
  }
  WriteAppLog("saveImage");
  base::TraceF("image: type %u, %zu bytes%s", params.nImageType, image.size(), saved ? "" : " (not made)");
  if (!saved) return std::nullopt;
  // The data URL is written once, into text of its final size.
  const std::string_view prefix = ImagePrefix(params.nImageType);
  std::string url;
  url.reserve(prefix.size() + base::Base64Length(image.size()));
  url.append(prefix);
  base::AppendBase64(url, image);
  return url;
}

std::string SignWindow::GetRecognizedText(const session::RequestParams& request) {
  const std::optional<std::vector<int16_t>> trace = reader_.TraceForRecognition();
  if (!trace) return {};
  // Asked for after a session that opened without it: set up now.
  if (!recognition_ready_.exchange(true)) deps_.recognizer->StartSession();
  if (!deps_.recognizer->Recognize(*trace)) {
    base::Trace("recognition: failed");
    return {};
  }
  const uint32_t max_candidates = request.maxCandNum;
  const auto candidates = deps_.recognizer->FetchCandidates(10);
  base::TraceF("recognition: %zu candidates", candidates ? candidates->size() : size_t{0});
  std::string text;
  if (candidates) text = JoinCandidates(*candidates, max_candidates);
  deps_.params->Update([](session::RequestParams& p) {
    p.maxCandNum = 1;
    p.recognizeFlag = 0;
  });
  return text;
}

std::string SignWindow::GetSignDataBase64() {
  std::vector<uint8_t> data;
  if (!deps_.ink->SaveSignData(&data)) return {};
  base::TraceF("sign data: %zu bytes", data.size());
  return Base64Encode(data);
}

void SignWindow::PaintArea(const std::function<void(imaging::Canvas& area)>& paint) {
  picture_.Paint(deps_.params->Snapshot(), paint);
}

PaintInfo SignWindow::CurrentPaintInfo() {
  const session::RequestParams params = deps_.params->Snapshot();
  PaintInfo info;
  const AreaSize area = picture_.Size();
  info.area_width = area.width;
  info.area_height = area.height;
  info.button_strip_below = HasButtonStripBelow(params.titleType);
  if (TitleTextHidden(params.titleType)) return info;
  if (IsSignDataRefused()) {
    info.title = kSignDataRefusedTitle;
    return info;
  }
  // Until the pad is back the pen draws nothing, and the signer sees why.
  if (session_open_ && reconnect_.link() != PadLink::kOpen) {
    info.title = reconnect_.link() == PadLink::kAway ? kPadAwayTitle : kPadNotReopenedTitle;
    return info;
  }
  // Until OK, re-sign or a clear: the pen draws nothing, and the signer sees why.
  if (reader_.InkFull()) {
    info.title = kInkFullText;
    return info;
  }
  if (!params.nLogo.empty()) {
    info.title = base::Utf16ToUtf8(params.nLogo);
    return info;
  }
  switch (session_finger_fap_) {
    case 0:
    case -1:
      info.title = session_init_mode_ == 1 ? kReplayTitle : "书写完毕后点“确定”！";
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
  if (session_finger_fap_ != 2) return false;
  return need_show_fpr_tip_.exchange(false);
}

}  // namespace qz::window
