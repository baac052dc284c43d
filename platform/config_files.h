// The program's configuration files, which an administrator or an installer
// writes and the program only reads: "<name>" in /etc/qztabletsign for every
// user, and in the user's configuration folder (ConfigDir) for one.
#ifndef QZ_PLATFORM_CONFIG_FILES_H_
#define QZ_PLATFORM_CONFIG_FILES_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::platform {

inline constexpr char kSystemConfigDir[] = "/etc/qztabletsign";
inline constexpr size_t kConfigFileLimit = 1 << 20;

struct ConfigFile {
  std::filesystem::path path;
  std::optional<std::string> text;  // nullopt: it exists but cannot be read whole
};

// The files named `name` that exist, the system's first; one larger than
// kConfigFileLimit counts as unreadable.
std::vector<ConfigFile> ReadConfigFiles(std::string_view name,
                                        const std::filesystem::path& system_dir = kSystemConfigDir);

}  // namespace qz::platform

#endif  // QZ_PLATFORM_CONFIG_FILES_H_
