#include "signing/common/app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include "platform/xdg.h"

namespace qz::signing {
namespace {

std::string TimeStamp(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%d/%d-%d:%d:%d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  return buf;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The log path, checked once per environment: resolving the state folder
// costs several system calls, too many for every line. `refresh` checks again
// (the folder may have been removed since).
std::optional<std::filesystem::path> LogPath(bool refresh) {
  static std::mutex mutex;
  static std::string key;
  static std::optional<std::filesystem::path> path;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string current = std::string(state ? state : "") + '\0' + (home ? home : "");
  std::lock_guard lock(mutex);
  if (refresh || !path || current != key) {
    key = std::move(current);
    auto dir = platform::StateDir();
    path = dir ? std::optional(*dir / kAppLogName) : std::nullopt;
  }
  return path;
}

int OpenLog(const std::filesystem::path& path, bool* created) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  *created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  return fd;
}

}  // namespace

std::optional<std::filesystem::path> AppLogPath() { return LogPath(false); }

int WriteAppLog(std::string_view text, int code) {
  auto path = LogPath(false);
  if (!path) return -1;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string stamp = TimeStamp(local);

  std::string line = stamp;
  line.append(text);
  if (code != 0) line += "   " + std::to_string(code) + "\r\n";
  line += '\n';

  bool created = false;
  int fd = OpenLog(*path, &created);
  if (fd < 0 && errno == ENOENT) {
    path = LogPath(true);
    if (!path) return -1;
    fd = OpenLog(*path, &created);
  }
  if (fd < 0) return -1;
  // Whoever creates the file writes the stamp-only first line with its own line,
  // in the same write, so no other thread's line can come between them.
  if (created) line = stamp + "\n" + line;
  const bool ok = WriteAll(fd, line);
  ::close(fd);
  return ok ? 0 : -1;
}

void TrimAppLog() {
  const auto path = AppLogPath();
  if (!path) return;
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  if (!ec && size > kAppLogLimit) std::filesystem::remove(*path, ec);
}

}  // namespace qz::signing
