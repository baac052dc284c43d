#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/xdg.h"

namespace qz::platform {
namespace {

std::unique_ptr<InstanceLock> Fail(LockStatus outcome, std::string message, std::string* error, LockStatus* status) {
  if (status != nullptr) *status = outcome;
  if (error != nullptr) *error = std::move(message);
  return nullptr;
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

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
    LockStatus outcome;
    auto lock = TryAcquire(name, error, &outcome);
    if (status != nullptr) *status = outcome;
    if (outcome != LockStatus::kHeldByAnother) return lock;
    const int64_t left = timeout_ms - (clock.NowMs() - start);
    if (left <= 0) return nullptr;
    sleeper.SleepMs(std::min(left, kPollMs));
  }
}

InstanceLock::~InstanceLock() {
  close(fd_);
}

}  // namespace qz::platform
