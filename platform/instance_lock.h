// The single-instance lock: an exclusive flock on $XDG_RUNTIME_DIR/<name>.lock,
// held for the life of the InstanceLock object. The kernel drops it when the
// holder exits, however it exits. The lock belongs to the open file, so a
// second TryAcquire in the same process conflicts with the first, and a child
// forked while the lock is held shares it (the descriptor is closed on exec).
#ifndef QZ_PLATFORM_INSTANCE_LOCK_H_
#define QZ_PLATFORM_INSTANCE_LOCK_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace qz::platform {

enum class LockStatus {
  kAcquired,
  kHeldByAnother,  // the lock file exists and another holder has the lock
  kFailed,         // no runtime folder, a bad name, or the file cannot be opened
};

class InstanceLock {
 public:
  // Takes the lock if it is free. Otherwise returns nullptr, sets `*status`
  // (when given) to say why, and describes the failure in `*error` (when given).
  // `name` must be non-empty, not "." or "..", and free of '/' and NUL.
  static std::unique_ptr<InstanceLock> TryAcquire(std::string_view name, std::string* error,
                                                  LockStatus* status = nullptr);

  // Retries TryAcquire every kPollMs while another holder has the lock, until
  // `timeout_ms` has passed; gives up at once on any other failure. Suited to
  // waiting for a terminated earlier instance to go away.
  static std::unique_ptr<InstanceLock> AcquireWithTimeout(std::string_view name, int64_t timeout_ms, std::string* error,
                                                          LockStatus* status = nullptr);
  // The same, timed by `clock` and pausing through `sleeper`.
  static std::unique_ptr<InstanceLock> AcquireWithTimeout(std::string_view name, int64_t timeout_ms, base::Clock& clock,
                                                          base::Sleeper& sleeper, std::string* error,
                                                          LockStatus* status = nullptr);

  // The process that holds the lock `name`, as the kernel's table of file
  // locks names it. 0 when the table names no holder this process can see
  // and signal: the lock is free, or it is held from a pid namespace this
  // process does not see (the kernel leaves such holders out of the table),
  // or /proc is another namespace's, so that its pids are not this
  // process's. nullopt when no lock file exists or the table cannot be read.
  static std::optional<pid_t> Holder(std::string_view name);

  static constexpr int64_t kPollMs = 20;

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}

  int fd_;
};

}  // namespace qz::platform

#endif  // QZ_PLATFORM_INSTANCE_LOCK_H_
