// The signing program's application log, "QZTabletSignexe.log" in the state
// folder. Every call appends one line with a single write under the file's
// lock (platform/state_log.h), so lines written by several threads at once
// never overwrite each other. The log is UTF-8 and starts anew rather than
// grow past 4 MiB, keeping the full one as "QZTabletSignexe.log.1".
#ifndef QZ_SIGNING_COMMON_APP_LOG_H_
#define QZ_SIGNING_COMMON_APP_LOG_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/state_log.h"

namespace qz::signing {

inline constexpr char kAppLogName[] = "QZTabletSignexe.log";

// Logs larger than this are deleted by TrimAppLog.
inline constexpr std::uintmax_t kAppLogLimit = platform::kLogSizeLimit;

// The log's path, or nothing when the state folder cannot be had.
std::optional<std::filesystem::path> AppLogPath();

// Appends "Y/M/D-h:m:s " + text, then "   <code>\r\n" when code is not 0, then
// "\n". A new log first gets a line holding only the time stamp. Returns 0, or
// -1 when the log cannot be opened (nothing is written then).
int WriteAppLog(std::string_view text, int code = 0);

// Deletes the log when it is larger than kAppLogLimit.
void TrimAppLog();

}  // namespace qz::signing

#endif  // QZ_SIGNING_COMMON_APP_LOG_H_
