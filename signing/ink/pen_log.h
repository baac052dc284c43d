// The engine log, "qzpenengine.log" in the state folder. A new log starts with
// a line holding the local date and time; every later line is the time of day,
// four spaces, the text and "\r\n". Each call opens, appends with a single
// write and closes; failures are silent. The log starts anew rather than grow
// past 4 MiB.
#ifndef QZ_SIGNING_INK_PEN_LOG_H_
#define QZ_SIGNING_INK_PEN_LOG_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/state_log.h"

namespace qz::ink {

inline constexpr char kPenLogName[] = "qzpenengine.log";

// TrimPenLog deletes a log larger than this.
inline constexpr std::uintmax_t kPenLogLimit = platform::kLogSizeLimit;

// The log's path, or nothing when the state folder cannot be had.
std::optional<std::filesystem::path> PenLogPath();

void WritePenLog(std::string_view text);

void TrimPenLog();

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_PEN_LOG_H_
