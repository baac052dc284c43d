// One signing program per user session. The first instance holds the
// platform's instance lock and records its pid beside it (a private file,
// never written through a symlink); a later instance
// ends the recorded one, but only when that process runs the same executable
// file as the same user, then waits up to 5 s for the lock.
#ifndef QZ_SIGNING_APP_SINGLE_INSTANCE_H_
#define QZ_SIGNING_APP_SINGLE_INSTANCE_H_

#include <memory>

#include "platform/instance_lock.h"

namespace qz::app {

inline constexpr char kInstanceName[] = "QZTabletSign";
inline constexpr int64_t kTakeOverTimeoutMs = 5000;

// The lock of the one running instance, or nullptr when it cannot be had (no
// runtime folder, or the older instance did not end in time); the program
// then goes on without it, as the failure is logged.
std::unique_ptr<platform::InstanceLock> TakeOverRunningInstance();

}  // namespace qz::app

#endif  // QZ_SIGNING_APP_SINGLE_INSTANCE_H_
