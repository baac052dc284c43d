/*
 * Reads the /proc link to this process's executable.
 */
#include "services/launcher/self_path.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace qz::services {

std::optional<std::filesystem::path> SelfPath(size_t max_length, int& error) {
  // The spare byte reveals truncation, which readlink does not report: with max_length 260, a
  // result of 261 means too long, while 260 still passes.
  std::vector<char> buffer(max_length + 1);
  const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (got < 0) {
    error = errno;
    return std::nullopt;
  }
  if (static_cast<size_t>(got) > max_length) {
    error = ENAMETOOLONG;
    return std::nullopt;
  }
  return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(got)));
}

}  // namespace qz::services
