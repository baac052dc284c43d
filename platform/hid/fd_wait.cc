/*
 * Waits with poll until a descriptor can be read or written, polling again after a signal. A read
 * wait also watches the StopSignal's eventfd, whose counter is not read back here, so one Raise
 * ends the current wait and later ones too.
 */
#include "platform/hid/fd_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qz::hid {

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) close(fd_);
}

void StopSignal::Raise() {
  const uint64_t one = 1;
  ssize_t written = write(fd_, &one, sizeof one);
  (void)written;  // a full counter is still raised
}

WaitResult WaitReadable(int fd, const StopSignal& stop, int* error) {
  pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return WaitResult::kFailed;
    }
    // Checked before the device, so a stop wins even when data is ready as well.
    if (fds[0].revents != 0) return WaitResult::kStopped;
    if (fds[1].revents & POLLNVAL) {
      *error = EBADF;
      return WaitResult::kFailed;
    }
    if (fds[1].revents != 0) return WaitResult::kReady;
  }
}

bool WaitWritable(int fd, int timeout_ms) {
  pollfd item{fd, POLLOUT, 0};
  for (;;) {
    // A negative timeout would make poll wait for ever; it is taken as 0, a single check.
    int ready = poll(&item, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (item.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      errno = (item.revents & POLLNVAL) ? EBADF : EIO;
      return false;
    }
    return true;
  }
}

}  // namespace qz::hid
