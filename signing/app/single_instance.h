// One signing program per user session. The first instance holds the
// platform's instance lock and records its pid beside it (a private file,
// written by rename, never through a symlink). A later instance finds the
// holder from the kernel's table of file locks (the pid file only where that
// table names none), and ends it, but only when that process runs the same
// executable as the same user: SIGTERM, then SIGKILL after a short grace, so
// that a stopped or hung instance is ended too. Both go through a pidfd
// opened before the holder is verified, and the holder is looked up again
// before the SIGKILL: a start never signals a process that took the older
// instance's pid, nor kills when a sibling start took the lock first. An
// instance that cannot take the lock over does not run on beside the one that
// holds it, and its error says what happened (a holder in another pid
// namespace cannot be identified, and is left alone).
#ifndef QZ_SIGNING_APP_SINGLE_INSTANCE_H_
#define QZ_SIGNING_APP_SINGLE_INSTANCE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "platform/instance_lock.h"

namespace qz::app {

inline constexpr char kInstanceName[] = "QZTabletSign";
// How long an older instance may take to end on SIGTERM, and then how long
// its end may take after SIGKILL.
inline constexpr int64_t kTakeOverGraceMs = 3000;
inline constexpr int64_t kTakeOverKillWaitMs = 2000;

struct TakeOver {
  enum class Outcome {
    kHeld,         // `lock` is this instance's
    kNoLock,       // no lock can be had here (no runtime folder, no room for the
                   // lock file): the HTTP port alone keeps instances apart
    kNotTakenOver, // another process holds the lock and did not end, may not be ended,
                   // or took it before this start could
  };
  Outcome outcome = Outcome::kNotTakenOver;
  std::unique_ptr<platform::InstanceLock> lock;
  std::string error;  // why, when not kHeld
};

TakeOver TakeOverRunningInstance();
// The same, timed by `clock` and pausing through `sleeper`.
TakeOver TakeOverRunningInstance(base::Clock& clock, base::Sleeper& sleeper);

}  // namespace qz::app

#endif  // QZ_SIGNING_APP_SINGLE_INSTANCE_H_
