#include "signing/ink/pen_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include "platform/xdg.h"

namespace qz::ink {
namespace {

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

}  // namespace

std::optional<std::filesystem::path> PenLogPath() {
  auto dir = platform::StateDir();
  if (!dir) return std::nullopt;
  return *dir / kPenLogName;
}

void WritePenLog(std::string_view text) {
  const auto path = PenLogPath();
  if (!path) return;
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);

  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d:%d:%d    ", t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = stamp;
  line.append(text);
  line += "\r\n";

  // Whoever creates the log writes the date line together with its own line,
  // so no other writer's line can come between them.
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char date[64];
    std::snprintf(date, sizeof date, "%d/%d/%d-%d:%d:%d \n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    line = date + line;
  } else if (errno == EEXIST) {
    fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return;
  WriteAll(fd, line);
  ::close(fd);
}

void TrimPenLog() {
  const auto path = PenLogPath();
  if (!path) return;
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  if (!ec && size > kPenLogLimit) std::filesystem::remove(*path, ec);
}

}  // namespace qz::ink
