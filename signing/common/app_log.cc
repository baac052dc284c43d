/*
 * Stamps log lines with the local time and passes them to the platform's state log, with all
 * functions using the same file name.
 */
#include "signing/common/app_log.h"

#include <cstdio>
#include <ctime>

#include "platform/state_log.h"

namespace qz::signing {

std::optional<std::filesystem::path> AppLogPath() { return platform::StateFilePath(kAppLogName); }

int WriteAppLog(std::string_view text, int code) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char stamp[64];
  // Numbers are not padded: 3 February 2025, 09:05:07 gives "2025/2/3-9:5:7 ".
  std::snprintf(stamp, sizeof stamp, "%d/%d/%d-%d:%d:%d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);

  std::string line = stamp;
  line.append(text);
  // With a code the entry ends in "\r\n\n", so an empty line follows it.
  if (code != 0) line += "   " + std::to_string(code) + "\r\n";
  line += '\n';
  // A new log starts with a line holding only the time stamp.
  return platform::AppendStateLog(kAppLogName, line, std::string(stamp) + "\n") ? 0 : -1;
}

void TrimAppLog() { platform::TrimStateLog(kAppLogName, kAppLogLimit); }

}  // namespace qz::signing
