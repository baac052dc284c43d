/*
 * Writes a buffer through one descriptor, looping over partial writes, and returns the first error
 * met as an errno value.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz::platform {

int WritePrivateFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  // The mode passed to open applies only to a file it creates, so an existing file is tightened
  // here, before any byte is written.
  int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  for (size_t written = 0; error == 0 && written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

int WritePrivateFile(const std::filesystem::path& path, std::string_view text) {
  return WritePrivateFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace qz::platform
