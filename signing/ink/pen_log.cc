/*
 * Formats a time-stamped line and hands it to the platform's state log together with the heading a
 * new log needs.
 */
#include "signing/ink/pen_log.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/state_log.h"

namespace qz::ink {

std::optional<std::filesystem::path> PenLogPath() { return platform::StateFilePath(kPenLogName); }

void WritePenLog(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);

  char stamp[64];
  // Numbers are not zero-padded: five past nine gives "9:5:0".
  std::snprintf(stamp, sizeof stamp, "%d:%d:%d    ", t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = stamp;
  line.append(text);
  line += "\r\n";

  // A new log starts with a line holding the date and time.
  char date[64];
  // tm_year counts from 1900 and tm_mon from 0. The heading is formatted on each call, whether or
  // not the log is new.
  std::snprintf(date, sizeof date, "%d/%d/%d-%d:%d:%d \n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  platform::AppendStateLog(kPenLogName, line, date);
}

void TrimPenLog() { platform::TrimStateLog(kPenLogName, kPenLogLimit); }

}  // namespace qz::ink
