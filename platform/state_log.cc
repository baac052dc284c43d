#include "platform/state_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/xdg.h"

namespace qz::platform {
namespace {

// Resolving the state folder costs several system calls, too many for every
// log line, so the result is kept until the environment names another folder.
std::optional<std::filesystem::path> CachedStateDir(bool refresh) {
  static std::mutex mutex;
  static std::string key;
  static std::optional<std::filesystem::path> dir;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string current = std::string(state ? state : "") + '\0' + (home ? home : "");
  std::lock_guard lock(mutex);
  if (refresh || !dir || current != key) {
    key = std::move(current);
    dir = StateDir();
  }
  return dir;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> StateFilePath(std::string_view file_name, bool refresh) {
  auto dir = CachedStateDir(refresh);
  if (!dir) return std::nullopt;
  return *dir / file_name;
}

bool AppendLogFile(const std::filesystem::path& path, std::string_view line, std::string_view first_line) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  // The log usually exists: one open. Only a missing log is created, with
  // O_EXCL so that exactly one writer writes the first line.
  int fd = ::open(path.c_str(), kFlags);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags);
  }
  if (fd < 0) return false;
  // The size check and the emptying are one step for all writers: the lock
  // is the file's, and closing the file releases it.
  ::flock(fd, LOCK_EX);
  struct stat st;
  if (!created && ::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) + line.size() > kLogSizeLimit &&
      ::ftruncate(fd, 0) == 0) {
    created = true;
  }
  bool ok;
  if (created && !first_line.empty()) {
    std::string both;
    both.reserve(first_line.size() + line.size());
    both.append(first_line).append(line);
    ok = WriteAll(fd, both);
  } else {
    ok = WriteAll(fd, line);
  }
  ::close(fd);
  return ok;
}

bool AppendStateLog(std::string_view file_name, std::string_view line, std::string_view first_line) {
  auto path = StateFilePath(file_name);
  if (!path) return false;
  if (AppendLogFile(*path, line, first_line)) return true;
  if (errno != ENOENT) return false;
  path = StateFilePath(file_name, /*refresh=*/true);
  return path && AppendLogFile(*path, line, first_line);
}

void TrimStateLog(std::string_view file_name, std::uintmax_t limit) {
  const auto path = StateFilePath(file_name);
  if (!path) return;
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  if (!ec && size > limit) std::filesystem::remove(*path, ec);
}

}  // namespace qz::platform
