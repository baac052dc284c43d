// Where the services look for the program to start: the path registered for
// "QZHTTPSetup" (one line in a root-owned file), else the signing program
// beside the service program itself, else two programs of other installs.
#ifndef QZ_SERVICES_LAUNCHER_PROGRAM_SEARCH_H_
#define QZ_SERVICES_LAUNCHER_PROGRAM_SEARCH_H_

#include <filesystem>
#include <optional>
#include <vector>

namespace qz::services {

class ServiceLog;

// A registered path holds at most this many bytes, its terminating zero included.
inline constexpr size_t kAppPathMax = 260;

struct ProgramSearch {
  // A file whose first line is the registered program path.
  std::filesystem::path app_path_file;
  // The install locations tried in order when nothing usable is registered.
  std::vector<std::filesystem::path> fallbacks;
};

// The search of an installed system below `root` ("/" in production):
// root/etc/qzhttpserv/app-paths/QZHTTPSetup, then `service_folder`/QZTabletSign
// (the install puts the service programs and the signing program in one
// folder; skipped when `service_folder` is empty), then under root/opt
// "Telvor Page View HTTP Service/QZPageView" and
// "Telvor Doc Cam HTTP Service/QZDocCam".
ProgramSearch DefaultProgramSearch(const std::filesystem::path& root, const std::filesystem::path& service_folder);

// The registered path when the registration can be read and names an
// existing file, else nullopt. Logs each step; `log_open` adds the entry
// "OpenKey" and the found path itself. A registration file that is not owned
// by root (or by this process's user) or that others may write is refused
// like a missing one (code EACCES).
std::optional<std::filesystem::path> GetAppPathFromReg(const ProgramSearch& search, ServiceLog& log,
                                                       bool log_open);

// The registered program, else the first fallback that exists; nullopt when
// none does.
std::optional<std::filesystem::path> FindProgram(const ProgramSearch& search, ServiceLog& log, bool log_open);

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_PROGRAM_SEARCH_H_
