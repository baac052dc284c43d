// Takes a session's pad back after it was pulled out (a bumped cable): while
// the tablet port has no tablet open, at most once every kTryIntervalMs it
// asks whether a supported tablet is plugged in and, when one is, opens the
// session's model again, which puts it into sign mode. Another model plugged
// in meanwhile is not taken over. It tells how the pad stands, for the
// window's title, and writes in the program's log when the pad goes and comes
// back, and why it could not be opened again, once for each reason.
//
// Begin runs before the session's pen reader starts, Try on that reader's
// thread only; link() may be read from any thread.
#ifndef QZ_SIGNING_WINDOW_PAD_RECONNECT_H_
#define QZ_SIGNING_WINDOW_PAD_RECONNECT_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "signing/window/tablet_port.h"

namespace qz::window {

enum class PadLink {
  kOpen,         // the session's pad is open, or the session has none
  kAway,         // pulled out: no such pad is plugged in
  kNotReopened,  // plugged in again, but it could not be opened or put into sign mode
};

// The window's titles while the pad is not open.
inline constexpr char kPadAwayTitle[] = "签名板已断开，请重新连接";
inline constexpr char kPadNotReopenedTitle[] = "签名板无法重新打开，请重新插拔";

class PadReconnect {
 public:
  // A few tries a second: the pad is back soon after it is plugged in, and
  // the tries cost next to nothing while it is away.
  static constexpr int64_t kTryIntervalMs = 250;

  PadReconnect(TabletPort& tablet, const base::Clock& clock) : tablet_(tablet), clock_(clock) {}
  PadReconnect(const PadReconnect&) = delete;
  PadReconnect& operator=(const PadReconnect&) = delete;

  // A session opened: `product_id`'s pad is the one taken back (0: it has none).
  void Begin(uint16_t product_id);
  // For the pen reader, while the port has no tablet open: notes the pad
  // gone, and tries to open it again unless the last try is less than
  // kTryIntervalMs old. True when it opened again: the caller shows the
  // session's pad texts.
  bool Try();
  PadLink link() const { return link_; }

 private:
  // `reason` is logged once for as long as it stays the same.
  void Note(PadLink link, const std::string& reason);

  TabletPort& tablet_;
  const base::Clock& clock_;
  std::atomic<PadLink> link_{PadLink::kOpen};
  uint16_t product_id_ = 0;
  std::optional<int64_t> last_try_ms_;
  std::string logged_reason_;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_PAD_RECONNECT_H_
