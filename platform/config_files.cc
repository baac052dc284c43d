/*
 * Gathers the configuration files of one name, the system's before the user's, and reads each
 * through ReadBounded; without a user folder only the system's is looked for.
 */
#include "platform/config_files.h"

#include <system_error>

#include "platform/files.h"
#include "platform/xdg.h"

namespace qz::platform {
namespace {

std::optional<std::string> ReadBounded(const std::filesystem::path& path) {
  const std::optional<std::vector<uint8_t>> bytes = ReadBoundedFile(path, kConfigFileLimit);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::vector<ConfigFile> ReadConfigFiles(std::string_view name, const std::filesystem::path& system_dir) {
  std::vector<std::filesystem::path> candidates = {system_dir / name};
  if (const auto user_dir = ConfigDir()) candidates.push_back(*user_dir / name);
  std::vector<ConfigFile> files;
  for (const auto& path : candidates) {
    std::error_code error;
    // Skips a path only when it is known to be absent; if the check itself fails, the read still
    // decides.
    if (!std::filesystem::exists(path, error) && !error) continue;
    files.push_back({path, ReadBounded(path)});
  }
  return files;
}

}  // namespace qz::platform
