/*
 * Formats and appends the entries of the services' log. WriteLog stamps the entry, copies it to
 * the console if one is set, then appends it to the file, creating the folder and trying once more
 * if the first append fails. The line and the header offered for a new file carry the same time.
 */
#include "services/launcher/service_log.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <system_error>

#include "platform/state_log.h"

namespace qz::services {
namespace {

std::string FormatStamp(const base::LocalDateTime& t) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%d/%d/%d-%d:%d:%d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return stamp;
}

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
std::string_view CutAtCharacter(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte cut off; while it is a continuation byte, the cut moves back. "aé"
  // takes three bytes, so a limit of 2 gives "a".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string FormatServiceLogHeader(const base::LocalDateTime& time) {
  return FormatStamp(time) + " \n";
}

std::string FormatServiceLogEntry(const base::LocalDateTime& time, std::string_view text, int32_t code) {
  const std::string prefix = FormatStamp(time) + "    ";
  std::string error;
  if (code != 0) {
    char part[32];
    // The cast prints negative codes as 32 bits: -1 becomes 0xffffffff.
    std::snprintf(part, sizeof part, "error is 0x%" PRIx32, static_cast<uint32_t>(code));
    error = part;
  }
  constexpr std::string_view kLineEnd = "\r\n";
  const size_t fixed = prefix.size() + error.size() + kLineEnd.size();
  // With an 18-byte prefix, "error is 0x5" (12 bytes) and the line end (2), 263 - 32 leaves 231
  // bytes for the text. The test keeps the unsigned subtraction from wrapping.
  const size_t room = fixed < kServiceLogLineMax ? kServiceLogLineMax - fixed : 0;
  std::string line = prefix;
  line.append(CutAtCharacter(text, room)).append(error).append(kLineEnd);
  return line;
}

ServiceLog::ServiceLog(std::filesystem::path folder, const base::Clock& clock)
    : folder_(std::move(folder)), path_(folder_ / kServiceLogName), clock_(clock) {}

int ServiceLog::WriteLog(std::string_view text, int32_t code) {
  const base::LocalDateTime now = clock_.LocalTime();
  const std::string line = FormatServiceLogEntry(now, text, code);
  const std::string header = FormatServiceLogHeader(now);
  // The pointer is loaded once, so a concurrent CopyToConsole(nullptr) cannot clear it between
  // test and use.
  if (std::ostream* console = console_.load()) {
    std::lock_guard lock(console_mutex_);
    *console << std::string_view(line).substr(0, line.size() - 2) << std::endl;
  }
  if (platform::AppendLogFile(path_, line, header)) return 0;
  // A missing folder is made once (not group- or world-writable) and the entry tried again.
  if (::mkdir(folder_.c_str(), 0750) != 0 && errno != EEXIST) return -1;
  return platform::AppendLogFile(path_, line, header) ? 0 : -1;
}

void ServiceLog::TrimLogFile() {
  std::error_code error;
  // A missing log sets `error` instead of throwing, and nothing is removed.
  const auto size = std::filesystem::file_size(path_, error);
  if (!error && size > kServiceLogLimit) std::filesystem::remove(path_, error);
}

}  // namespace qz::services
