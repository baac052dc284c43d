#include "platform/config_files.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/xdg.h"

namespace qz::platform {
namespace {

std::optional<std::string> ReadBounded(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kConfigFileLimit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::vector<ConfigFile> ReadConfigFiles(std::string_view name, const std::filesystem::path& system_dir) {
  std::vector<std::filesystem::path> candidates = {system_dir / name};
  if (const auto user_dir = ConfigDir()) candidates.push_back(*user_dir / name);
  std::vector<ConfigFile> files;
  for (const auto& path : candidates) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error) continue;
    files.push_back({path, ReadBounded(path)});
  }
  return files;
}

}  // namespace qz::platform
