/*
 * Builds driver log lines and appends them to one file. Both the general text route and the
 * command failure route pass through Write, which stamps the line from the injected clock and
 * hands it on whole, so a caller never sees a logging failure.
 */
#include "signing/tablet/driver_log.h"

#include <cstdio>

#include "platform/state_log.h"

namespace qz::tablet {

std::string FormatDriverLogLine(const base::LocalDateTime& time, std::string_view text, uint32_t code) {
  char stamp[96];
  // Fields are not zero-padded: 09:05:07.012 on 3 February 2025 gives "2025/2/3-9/5/7/12:".
  std::snprintf(stamp, sizeof stamp, "%d/%d/%d-%d/%d/%d/%d:", time.year, time.month, time.day, time.hour,
                time.minute, time.second, time.millisecond);
  std::string line = stamp;
  line.append(text);
  if (code != 0) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ", error is 0x%x", code);
    line += suffix;
  }
  line += "\r\n";
  return line;
}

DriverLog::DriverLog(std::optional<std::filesystem::path> path, const base::Clock& clock)
    : path_(std::move(path)), clock_(clock) {}

std::optional<std::filesystem::path> DriverLog::DefaultPath() {
  return platform::StateFilePath("QZTabletdll.log");
}

void DriverLog::Write(std::string_view text, uint32_t code) const {
  if (!path_) return;
  const std::string line = FormatDriverLogLine(clock_.LocalTime(), text, code);
  platform::AppendLogFile(*path_, line);  // a line that cannot be written is dropped
}

void DriverLog::LogCommandFailure(int command_type, int error) const {
  char text[64];
  std::snprintf(text, sizeof text, "cmdtype: %d, err is: %d\n", command_type, error);
  // Code 0 keeps the ", error is" suffix off, since the error number is already in the text.
  Write(text, 0);
}

const DriverLog& ProcessDriverLog() {
  static const DriverLog log(DriverLog::DefaultPath(), base::SystemClock());
  return log;
}

void WriteDriverLog(std::string_view text, uint32_t code) { ProcessDriverLog().Write(text, code); }

}  // namespace qz::tablet
