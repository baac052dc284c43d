/*
 * Reads and raises the soft RLIMIT_NOFILE limit, and detects exhaustion by trying to open a
 * descriptor.
 */
#include "platform/open_file_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace qz::platform {

bool RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX) return 0;
  return static_cast<int>(limit.rlim_cur);
}

bool OutOfDescriptors() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // EMFILE is this process's limit and ENFILE the system's; another error, such as a missing
  // /dev/null, does not count as exhaustion.
  return errno == EMFILE || errno == ENFILE;
}

}  // namespace qz::platform
