// The tablet driver's log, "QZTabletdll.log" in the program's state folder:
// each line is opened, appended and closed, stamped with the local time. The
// log starts anew rather than grow past 4 MiB.
#ifndef QZ_SIGNING_TABLET_DRIVER_LOG_H_
#define QZ_SIGNING_TABLET_DRIVER_LOG_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace qz::tablet {

// "Y/M/D-h/m/s/ms:" then `text`, then ", error is 0x<code>" when `code` is
// not 0, then CR LF.
std::string FormatDriverLogLine(const base::LocalDateTime& time, std::string_view text, uint32_t code);

// Thread-safe: every line is one append.
class DriverLog {
 public:
  // With no path nothing is written.
  DriverLog(std::optional<std::filesystem::path> path, const base::Clock& clock);

  // The state folder's "QZTabletdll.log", or nullopt without a state folder.
  static std::optional<std::filesystem::path> DefaultPath();

  void Write(std::string_view text, uint32_t code) const;

  // "cmdtype: <type>, err is: <errno>\n", for a command report that failed.
  void LogCommandFailure(int command_type, int error) const;

 private:
  std::optional<std::filesystem::path> path_;
  const base::Clock& clock_;
};

// The process-wide driver log.
const DriverLog& ProcessDriverLog();

// Writes one line to the process-wide driver log.
void WriteDriverLog(std::string_view text, uint32_t code);

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_DRIVER_LOG_H_
