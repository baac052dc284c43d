/*
 * Keeps the state of a lost pad in link_ and moves it on with each call of Try. The first call
 * after a loss logs it and goes straight on to an attempt; later calls wait out the interval, and
 * Note stores how each attempt ended.
 */
#include "signing/window/pad_reconnect.h"

#include <cstdio>

#include "base/trace.h"
#include "signing/common/app_log.h"

namespace qz::window {

using signing::WriteAppLog;

void PadReconnect::Begin(uint16_t product_id) {
  product_id_ = product_id;
  link_ = PadLink::kOpen;
  last_try_ms_.reset();
  logged_reason_.clear();
}

bool PadReconnect::Try() {
  const int64_t now_ms = clock_.NowMs();
  if (link_ == PadLink::kOpen) {
    char text[96];
    std::snprintf(text, sizeof text, "tablet %04X gone mid-session: taken back when it is plugged in again",
                  product_id_);
    WriteAppLog(text);
    base::Trace("tablet gone mid-session");
    link_ = PadLink::kAway;
  } else if (last_try_ms_ && now_ms - *last_try_ms_ < kTryIntervalMs) {
    // After a try at 1000 ms, calls up to 1249 end here and the one at 1250 tries again.
    return false;
  }
  // Set before the outcome is known, so failed tries are spaced out too.
  last_try_ms_ = now_ms;
  // The presence answer is kept between plugs: asking it costs little.
  if (tablet_.IsAbsent() != 0) {
    Note(PadLink::kAway, {});
    return false;
  }
  tablet::tagTabletInfo info{};
  if (tablet_.Reopen(product_id_, &info) == 0) {
    WriteAppLog("tablet opened again");
    base::Trace("tablet opened again");
    Note(PadLink::kOpen, {});
    return true;
  }
  const tablet::OpenFailure failure = tablet_.LastOpenFailure();
  if (failure.kind == tablet::OpenFailure::Kind::kNotFound) {
    Note(PadLink::kAway, {});
  } else {
    Note(PadLink::kNotReopened, failure.text);
  }
  return false;
}

void PadReconnect::Note(PadLink link, const std::string& reason) {
  link_ = link;
  if (!reason.empty() && reason != logged_reason_) {
    WriteAppLog("tablet not opened again: " + reason);
    base::TraceF("tablet not opened again: %s", reason.c_str());
  }
  // An empty reason is stored as well: once the pad is away or open, the same failure is logged
  // afresh.
  logged_reason_ = reason;
}

}  // namespace qz::window
