/*
 * Picks the program to launch: the path on the first line of a registration file if it names an
 * existing regular file, otherwise the first fallback that exists. DefaultProgramSearch only
 * builds the candidates; FindProgram checks the disk anew on each call, so a changed registration
 * counts from the launcher's next round. A registration that fails is logged and falls through to
 * the fallbacks. With no candidate left the result is nullopt, which ends the launcher's loop.
 */
#include "services/launcher/program_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "services/launcher/service_log.h"

namespace qz::services {
namespace {

bool IsExistingFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

ProgramSearch DefaultProgramSearch(const std::filesystem::path& root, const std::filesystem::path& service_folder) {
  ProgramSearch search{root / "etc/qzhttpserv/app-paths/QZHTTPSetup", {}};
  // Order is priority. An empty folder would leave a relative path, looked up in the working
  // directory.
  if (!service_folder.empty()) search.fallbacks.push_back(service_folder / "QZTabletSign");
  const std::filesystem::path opt = root / "opt";
  search.fallbacks.push_back(opt / "Telvor Page View HTTP Service/QZPageView");
  search.fallbacks.push_back(opt / "Telvor Doc Cam HTTP Service/QZDocCam");
  return search;
}

std::optional<std::filesystem::path> GetAppPathFromReg(const ProgramSearch& search, ServiceLog& log,
                                                       bool log_open) {
  log.WriteLog("GetAppPathFromReg", 0);
  const int fd = ::open(search.app_path_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    log.WriteLog("RegOpenKeyEx fail", errno);
    return std::nullopt;
  }
  struct stat info;
  // Checked on the open descriptor, so the file examined is the one read below.
  const bool trusted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!trusted) {
    ::close(fd);
    log.WriteLog("RegOpenKeyEx fail", EACCES);
    return std::nullopt;
  }
  if (log_open) log.WriteLog("OpenKey", 0);

  char buffer[kAppPathMax + 1];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  // Saved before close, which may overwrite errno.
  const int read_error = errno;
  ::close(fd);
  // The limit counts line ends too; the larger buffer lets an overlong file show itself instead of
  // being cut.
  if (got < 0 || static_cast<size_t>(got) > kAppPathMax - 1) {
    log.WriteLog("RegQueryValueEx fail", got < 0 ? read_error : ENAMETOOLONG);
    return std::nullopt;
  }
  std::string value(buffer, static_cast<size_t>(got));
  // Without a line end, npos keeps everything; "/opt/a\r\nx" gives "/opt/a", logged as 7.
  value = value.substr(0, value.find_first_of("\r\n"));
  // The size of the stored value, terminating zero included.
  log.WriteLog("RegQueryValueEx ", static_cast<int32_t>(value.size() + 1));
  if (value.empty() || !IsExistingFile(value)) {
    log.WriteLog("APP no exist", 0);
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> FindProgram(const ProgramSearch& search, ServiceLog& log, bool log_open) {
  if (auto registered = GetAppPathFromReg(search, log, log_open)) {
    if (log_open) log.WriteLog(registered->string(), 0);
    return registered;
  }
  for (const auto& fallback : search.fallbacks) {
    if (IsExistingFile(fallback)) {
      if (log_open) log.WriteLog(fallback.string(), 0);
      return fallback;
    }
  }
  return std::nullopt;
}

}  // namespace qz::services
