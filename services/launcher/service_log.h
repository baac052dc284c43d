// The services' plain-text log "vnserv.log". Every entry opens the file,
// appends one line with a single write and closes it again, so entries from
// several threads never split each other. The log is created with mode 0600
// in a folder the service owns; a symlink in its place is refused. At its cap
// the log is kept as "vnserv.log.1" and a new one starts (platform/state_log.h).
#ifndef QZ_SERVICES_LAUNCHER_SERVICE_LOG_H_
#define QZ_SERVICES_LAUNCHER_SERVICE_LOG_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace qz::services {

// Where the services keep their log when nothing else is configured.
inline constexpr char kServiceLogFolder[] = "/var/log/qzhttpserv";
inline constexpr char kServiceLogName[] = "vnserv.log";

// The log is trimmed when it grows beyond this many bytes.
inline constexpr std::uintmax_t kServiceLogLimit = 4u * 1024 * 1024;

// A line, line end included, holds at most this many bytes.
inline constexpr size_t kServiceLogLineMax = 263;

// The header line that begins a new log file: "y/m/d-h:m:s \n".
std::string FormatServiceLogHeader(const base::LocalDateTime& time);

// One entry: "y/m/d-h:m:s    " + text + ("error is 0x%x" when code != 0) +
// "\r\n", with the text cut (at a character boundary) so the whole line fits
// kServiceLogLineMax.
std::string FormatServiceLogEntry(const base::LocalDateTime& time, std::string_view text, int32_t code);

class ServiceLog {
 public:
  // Logs to `folder`/vnserv.log, stamping entries with `clock`'s local time.
  // The folder is created (mode 0750) on the first entry when it is missing.
  ServiceLog(std::filesystem::path folder, const base::Clock& clock);

  // Appends one entry; -1 when the file cannot be opened or written, else 0.
  // With a console copy set, the entry also goes there, written or not.
  int WriteLog(std::string_view text, int32_t code);

  // Copies every later entry, one line each, to `console` (nullptr: no
  // copy), as the runs from a terminal show the log. `console` must outlive
  // the log's use.
  void CopyToConsole(std::ostream* console) { console_.store(console); }

  // Deletes the log when it is larger than kServiceLogLimit bytes.
  void TrimLogFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  const base::Clock& clock_;
  std::atomic<std::ostream*> console_{nullptr};
  std::mutex console_mutex_;  // one entry at a time on the console
};

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_SERVICE_LOG_H_
