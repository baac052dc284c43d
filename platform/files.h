// Files read and written whole. Reading takes a regular file up to a size the
// caller bounds; writing makes small private files in the user's own folders
// (state, runtime): readable by the user alone, and never through a symlink
// put in their place.
#ifndef QZ_PLATFORM_FILES_H_
#define QZ_PLATFORM_FILES_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qz::platform {

// The contents of the regular file `path` (symlinks followed) when it holds
// at most `max_bytes` bytes; nullopt when it is missing, not a regular file,
// larger, or cannot be read whole. An empty file gives an empty vector.
std::optional<std::vector<uint8_t>> ReadBoundedFile(const std::filesystem::path& path, uint64_t max_bytes);

// Replaces the contents of `path` with `bytes`, creating it with mode 0600
// (a looser mode is tightened); a symlink at `path` is refused. Returns 0, or
// the errno of the step that failed.
int WritePrivateFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);
int WritePrivateFile(const std::filesystem::path& path, std::string_view text);

}  // namespace qz::platform

#endif  // QZ_PLATFORM_FILES_H_
