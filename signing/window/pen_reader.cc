#include "signing/window/pen_reader.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/trace.h"
#include "platform/realtime_budget.h"
#include "signing/common/app_log.h"
#include "signing/ink/sign_data.h"

namespace qz::window {
namespace {

constexpr int kPacketBatch = 128;
// A stroke that stops at the bound ends with a move and a pen up where it got
// to, one unit each.
constexpr int64_t kStrokeEndWork = 2;

ink::tagPenPoint Record(ink::PenPointType type, const AreaPoint& point, uint16_t word) {
  return {ink::TypeByte(type), static_cast<uint16_t>(point.x), static_cast<uint16_t>(point.y), word};
}

// Whether another clear key comes after packet `at` of the batch before any
// OK key: that clear wipes all this one would, and what came in between.
bool ClearFollows(const std::vector<tablet::tagPenPacket>& packets, int at, int count) {
  for (int i = at + 1; i < count && packets[i].key != tablet::kPadKeyOk; ++i) {
    if (packets[i].key == tablet::kPadKeyClear) return true;
  }
  return false;
}

}  // namespace

PenReader::PenReader(const SignWindowDeps& deps, AreaPicture& picture, const std::atomic<uint64_t>& generation,
                     PadKeys keys)
    : deps_(deps), picture_(picture), generation_(generation), keys_(std::move(keys)) {}

bool PenReader::Start(uint64_t generation) {
  try {
    reader_ = std::thread([this, generation] { ReadThread(generation); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void PenReader::JoinUnlessSelf() {
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) {
    reader_.join();
  }
}

void PenReader::BeginSession() {
  base::MutexLock ink(picture_.mutex());
  tablet_info_ = {};
  picture_.BeginSessionLocked();
}

void PenReader::ForgetSignature() {
  base::MutexLock ink(picture_.mutex());
  trace_.Clear();
  ink_full_ = false;
  picture_.DropFingerLocked();
  deps_.ink->Deinitialize();
}

void PenReader::SetArea(const imaging::Rect& area) {
  base::MutexLock ink(picture_.mutex());
  picture_.SetAreaLocked(area);
  pen_was_down_ = false;
}

void PenReader::StartInk(const tablet::tagTabletInfo& info, const AreaSize& area,
                         const session::RequestParams& params) {
  base::MutexLock ink(picture_.mutex());
  tablet_info_ = info;
  ink::InkEngine& engine = *deps_.ink;
  engine.Deinitialize();
  engine.Initialize(1, {0, 0, area.width, area.height}, static_cast<uint8_t>(params.nPenwidth & 0xFF),
                    info.pressure_levels);
  engine.SetColor(params.pencolor | 0xFF000000u);
  picture_.GiveBackgroundLocked(engine);
}

void PenReader::ClearInk(const session::RequestParams& params) {
  base::MutexLock ink(picture_.mutex());
  picture_.RepaintBackgroundLocked(params);
  trace_.Clear();
  ink_full_ = false;
  deps_.ink->Clear();
}

bool PenReader::InkFull() {
  base::MutexLock ink(picture_.mutex());
  return ink_full_;
}

tablet::tagTabletInfo PenReader::TabletInfo() {
  base::MutexLock ink(picture_.mutex());
  return tablet_info_;
}

void PenReader::ReadThread(uint64_t generation) {
  // The id is set and cleared by the thread itself, so a later thread that
  // gets the same id is never taken for this one.
  reader_id_ = std::this_thread::get_id();
  // The tablet's reader thread fills the driver's ring at a real-time
  // priority; a reader that waited for a processor behind normal threads
  // would let it overflow on a busy machine. Within a budget: a pad that
  // floods the ring takes no processor from the rest of the machine. A key's
  // work (a close, a clear, a fingerprint capture's thread) keeps the normal
  // priority.
  platform::DeviceThreadPriority priority([](int error) {
    signing::WriteAppLog("No real-time priority for the pen reader: it runs at the normal one", error);
  });
  auto run_key = [&priority](const std::function<void()>& action) {
    priority.Suspend();
    action();
    priority.Resume();
  };
  std::vector<tablet::tagPenPacket> packets(kPacketBatch);
  tablet::tagPenPacket previous{};
  const tablet::tagTabletInfo info = TabletInfo();
  auto reading = [&] { return reading_ && generation_ == generation; };
  while (reading()) {
    // Asked before the packets are taken: once the tablet is gone, a read
    // that finds none has taken all it queued before it went.
    const bool open = deps_.tablet->DeviceOpen();
    const int count = deps_.tablet->GetPoints(kPacketBatch, packets.data());
    priority.AfterWork();
    if (count <= 0) {
      if (!open && reading()) {
        EndStrokeOfAGonePad();
        run_key(keys_.gone);
      }
      continue;
    }
    const session::RequestParams params = deps_.params->Snapshot();
    // Packets after a close (the pad's OK key) belong to no session: a clear
    // key among them would wipe the confirmed signature.
    const int batch = std::min(count, kPacketBatch);
    for (int i = 0; i < batch && reading(); ++i) {
      const tablet::tagPenPacket& packet = packets[i];
      if (packet.key == tablet::kPadKeyOk) {
        run_key(keys_.ok);
        continue;
      }
      if (packet.key == tablet::kPadKeyClear) {
        // Of the keys that came while a clear ran, the last clears for all.
        if (!ClearFollows(packets, i, batch)) run_key(keys_.clear);
        continue;
      }
      if (packet.key != 0) continue;
      const uint32_t dx = static_cast<uint32_t>(std::abs(packet.x - previous.x));
      const uint32_t dy = static_cast<uint32_t>(std::abs(packet.y - previous.y));
      if (packet.pressure > 1 &&
          (dx > static_cast<uint32_t>(info.max_x) / 2 || dy > static_cast<uint32_t>(info.max_y) / 2)) {
        signing::WriteAppLog("XY is not near！\n");
      }
      previous = packet;
      const uint32_t packed = (static_cast<uint32_t>(packet.x & 0xFFFF) << 16) | (packet.y & 0xFFFF);
      HandlePenPoint(packed, packet.pressure, params);
    }
  }
  reader_id_ = std::thread::id{};
}

void PenReader::HandlePenPoint(uint32_t packed_point, int32_t pressure, const session::RequestParams& params) {
  bool drew;
  bool stroke_finished;
  bool became_full;
  {
    base::MutexLock ink(picture_.mutex());
    const bool was_down = pen_was_down_;
    const bool was_full = ink_full_;
    drew = HandlePenPointLocked(packed_point, pressure, params);
    stroke_finished = was_down && !pen_was_down_;
    became_full = !was_full && ink_full_;
  }
  if (stroke_finished) base::Trace("stroke ended");
  if (became_full) {
    signing::WriteAppLog("ink full");
    base::Trace("session full: no more ink is taken");
  }
  if (stroke_finished && finger_fap_ == 1) {
    deps_.host->SetButtonEnabled(ButtonId::kFinger, true);
  }
  if (drew && params.showDialog != 0) deps_.host->Repaint();
  if (became_full && params.showDialog != 0) deps_.host->FlashPrompt(kInkFullText);
}

bool PenReader::FitsSessionBound(std::initializer_list<ink::tagPenPoint> records, bool stroke_goes_on) const {
  return deps_.ink->WorkWith(records) + (stroke_goes_on ? kStrokeEndWork : 0) <= ink::kMaxSignWork;
}

bool PenReader::HandlePenPointLocked(uint32_t packed_point, int32_t pressure, const session::RequestParams& params) {
  if (!picture_.readyLocked() || ink_full_) return false;
  picture_.EnsureCacheLocked(params);
  const uint32_t device_x = packed_point >> 16;
  const uint32_t device_y = packed_point & 0xFFFF;
  const std::optional<AreaPoint> mapped =
      MapDevicePoint(picture_.areaLocked(), device_x, device_y, tablet_info_.max_x, tablet_info_.max_y);
  const bool down = (pressure & 0xFFFF) != 0;
  // A pen lifted outside the area ends its stroke at the last point inside.
  if (!mapped && !(pen_was_down_ && !down)) return false;
  const AreaPoint point = mapped ? *mapped : last_point_;
  const int32_t top_pressure = std::max(tablet_info_.pressure_levels - 1, 0);
  const int32_t clamped = std::clamp(pressure, 0, top_pressure);
  const uint16_t word = static_cast<uint16_t>((clamped & 0xFFF) | (params.nPenwidth << 12));

  const auto x16 = static_cast<int16_t>(point.x);
  const auto y16 = static_cast<int16_t>(point.y);
  const bool fits =
      !pen_was_down_ ? !down || FitsSessionBound({Record(ink::PenPointType::kDown, point, word)}, true)
      : down         ? FitsSessionBound({Record(ink::PenPointType::kMove, point, word)}, true)
                     : FitsSessionBound(
                           {Record(ink::PenPointType::kMove, point, word), Record(ink::PenPointType::kUp, point, word)}, false);
  if (!fits) {
    ink_full_ = true;
    if (!pen_was_down_) return false;
    EndStrokeLocked(word, params);
    return true;
  }
  bool drew = false;
  if (!pen_was_down_ && down) {
    EmitLocked(point, word, ink::PenPointType::kDown, params);
    trace_.AppendPoint(x16, y16);
    drew = true;
  } else if (pen_was_down_ && down) {
    EmitLocked(point, word, ink::PenPointType::kMove, params);
    const double dx = point.x - last_point_.x;
    const double dy = point.y - last_point_.y;
    if (dx * dx + dy * dy > 4.0) trace_.AppendPoint(x16, y16);
    drew = true;
  } else if (pen_was_down_ && !down) {
    EmitLocked(point, word, ink::PenPointType::kMove, params);
    EmitLocked(point, word, ink::PenPointType::kUp, params);
    trace_.AppendPointAndStrokeEnd(x16, y16);
    drew = true;
  }
  pen_was_down_ = down;
  last_point_ = point;
  return drew;
}

void PenReader::EmitLocked(const AreaPoint& at, uint16_t word, ink::PenPointType type,
                           const session::RequestParams& params) {
  if (params.showDialog != 0) {
    deps_.ink->DrawPoint(picture_.liveSurfaceLocked(), at.x, at.y, word, type);
    deps_.ink->DrawCachePoint(picture_.cacheLocked(), at.x, at.y, word, type);
  } else {
    deps_.ink->RecordPoint(at.x, at.y, word, type);
  }
}

void PenReader::EndStrokeLocked(uint16_t word, const session::RequestParams& params) {
  EmitLocked(last_point_, word, ink::PenPointType::kMove, params);
  EmitLocked(last_point_, word, ink::PenPointType::kUp, params);
  trace_.AppendPointAndStrokeEnd(static_cast<int16_t>(last_point_.x), static_cast<int16_t>(last_point_.y));
  pen_was_down_ = false;
}

void PenReader::EndStrokeOfAGonePad() {
  {
    base::MutexLock ink(picture_.mutex());
    if (!pen_was_down_) return;
  }
  // Only this thread puts the pen down, so it is still down here.
  const session::RequestParams params = deps_.params->Snapshot();
  {
    base::MutexLock ink(picture_.mutex());
    if (!picture_.readyLocked()) return;
    // As a lift there: no pressure.
    EndStrokeLocked(static_cast<uint16_t>(params.nPenwidth << 12), params);
  }
  base::Trace("stroke ended: the tablet went away");
  if (params.showDialog != 0) deps_.host->Repaint();
}

std::vector<int16_t> PenReader::TraceValues() {
  base::MutexLock ink(picture_.mutex());
  const auto values = trace_.values();
  return {values.begin(), values.end()};
}

std::optional<std::vector<int16_t>> PenReader::TraceForRecognition() {
  base::MutexLock ink(picture_.mutex());
  if (trace_.empty()) return std::nullopt;
  trace_.AppendTraceEnd();
  const auto values = trace_.values();
  std::vector<int16_t> trace(values.begin(), values.end());
  trace_.RemoveTraceEnd();
  return trace;
}

}  // namespace qz::window
