// Small private files in the user's own folders (state, runtime): written
// whole, readable by the user alone, and never through a symlink put in
// their place.
#ifndef QZ_PLATFORM_PRIVATE_FILE_H_
#define QZ_PLATFORM_PRIVATE_FILE_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace qz::platform {

// Replaces the contents of `path` with `bytes`, creating it with mode 0600
// (a looser mode is tightened); a symlink at `path` is refused. Returns 0, or
// the errno of the step that failed.
int WritePrivateFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);
int WritePrivateFile(const std::filesystem::path& path, std::string_view text);

}  // namespace qz::platform

#endif  // QZ_PLATFORM_PRIVATE_FILE_H_
