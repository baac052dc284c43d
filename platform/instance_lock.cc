/*
 * Turns a lock name into a file in the runtime folder, takes an exclusive flock on it without
 * blocking, and hands the open descriptor to an InstanceLock, whose destructor closes it. The
 * timed forms repeat that single attempt and go by its status to return or to sleep. Looking up
 * the holder takes no lock: it matches the file's device and inode against /proc/locks. The file
 * stays on disk after release, so its presence alone does not mean the lock is held.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/xdg.h"

namespace qz::platform {
namespace {

std::unique_ptr<InstanceLock> Fail(LockStatus outcome, std::string message, std::string* error, LockStatus* status) {
  if (status != nullptr) *status = outcome;
  if (error != nullptr) *error = std::move(message);
  return nullptr;
}

bool IsPlainName(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<std::filesystem::path> LockPath(std::string_view name) {
  if (!IsPlainName(name)) return std::nullopt;
  const auto runtime_dir = RuntimeDir();
  if (!runtime_dir) return std::nullopt;
  return *runtime_dir / (std::string(name) + ".lock");
}

// One line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF",
// the device's major and minor number in hex; a waiter's line has "->" after
// the number.
std::optional<pid_t> FlockHolderIn(const std::string& line, dev_t device, ino_t inode) {
  std::istringstream fields(line);
  std::string number, type, mode, access, file;
  long pid = 0;
  // On a waiter's line "->" lands in `type` and the word WRITE where the pid is read, so the line
  // is dropped and only a holder can match.
  if (!(fields >> number >> type >> mode >> access >> pid >> file) || type != "FLOCK" || pid <= 0) return std::nullopt;
  unsigned major_number = 0, minor_number = 0;
  unsigned long long file_inode = 0;
  // Device numbers are read as hex and the inode as decimal: "fd:01:5678" gives 253, 1 and 5678.
  if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_number, &minor_number, &file_inode) != 3) return std::nullopt;
  if (major_number != major(device) || minor_number != minor(device) || file_inode != inode) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Whether the pids that /proc shows are this process's own: it may be
// mounted from another pid namespace than the one this process runs in.
bool ProcShowsOurPids() {
  std::error_code error;
  // /proc/self resolves to the reader's pid as the mounted namespace numbers it, so it equals
  // getpid() only if both use the same numbering.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self", error);
  return !error && self.string() == std::to_string(getpid());
}

}  // namespace

std::optional<pid_t> InstanceLock::Holder(std::string_view name) {
  const auto path = LockPath(name);
  if (!path) return std::nullopt;
  struct stat info {};
  // lstat does not follow a symlink, in keeping with the O_NOFOLLOW in TryAcquire, so both look at
  // the same file.
  if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  std::string line;
  while (std::getline(locks, line)) {
    if (const auto pid = FlockHolderIn(line, info.st_dev, info.st_ino)) return ProcShowsOurPids() ? *pid : 0;
  }
  return 0;
}

std::unique_ptr<InstanceLock> InstanceLock::TryAcquire(std::string_view name, std::string* error, LockStatus* status) {
  if (!IsPlainName(name)) return Fail(LockStatus::kFailed, "bad lock name: " + std::string(name), error, status);
  const auto runtime_dir = RuntimeDir();
  if (!runtime_dir) return Fail(LockStatus::kFailed, "XDG_RUNTIME_DIR is not set to an absolute path", error, status);

  const std::filesystem::path path = *runtime_dir / (std::string(name) + ".lock");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return Fail(LockStatus::kFailed, "cannot open " + path.string() + ": " + std::strerror(errno), error, status);

  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Saved first, because close may overwrite errno.
    const int lock_error = errno;
    close(fd);
    if (lock_error == EWOULDBLOCK)
      return Fail(LockStatus::kHeldByAnother, path.string() + " is held by another instance", error, status);
    return Fail(LockStatus::kFailed, "cannot lock " + path.string() + ": " + std::strerror(lock_error), error, status);
  }
  if (status != nullptr) *status = LockStatus::kAcquired;
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

std::unique_ptr<InstanceLock> InstanceLock::AcquireWithTimeout(std::string_view name, int64_t timeout_ms,
                                                               std::string* error, LockStatus* status) {
  base::RealSleeper sleeper;
  return AcquireWithTimeout(name, timeout_ms, base::SystemClock(), sleeper, error, status);
}

std::unique_ptr<InstanceLock> InstanceLock::AcquireWithTimeout(std::string_view name, int64_t timeout_ms,
                                                               base::Clock& clock, base::Sleeper& sleeper,
                                                               std::string* error, LockStatus* status) {
  const int64_t start = clock.NowMs();
  while (true) {
    // A local status, because the loop needs the outcome even when the caller passes no `status`.
    LockStatus outcome;
    auto lock = TryAcquire(name, error, &outcome);
    if (status != nullptr) *status = outcome;
    if (outcome != LockStatus::kHeldByAnother) return lock;
    // The attempt comes before this check, so a timeout of 0 still tries once. With 50 ms and
    // exact sleeps, attempts fall at 0, 20, 40 and 50: the last sleep is cut to the 10 ms left.
    const int64_t left = timeout_ms - (clock.NowMs() - start);
    if (left <= 0) return nullptr;
    sleeper.SleepMs(std::min(left, kPollMs));
  }
}

InstanceLock::~InstanceLock() {
  close(fd_);
}

}  // namespace qz::platform
