/*
 * Passes an errno from child to parent as the raw bytes of one int; anything short of a whole int
 * reads as 0.
 */
#include "platform/exec_report.h"

#include <unistd.h>

#include <cerrno>

namespace qz::platform {

void ReportExecFailure(int fd, int error) {
  [[maybe_unused]] const ssize_t written = ::write(fd, &error, sizeof error);
  ::_exit(127);
}

int ReadExecReport(int fd) {
  int error = 0;
  ssize_t got;
  do {
    got = ::read(fd, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace qz::platform
