// Files read and written whole. Reading takes a regular file up to a size the
// caller bounds; writing makes small private files in the user's own folders
// (state, runtime): readable by the user alone, and never through a symlink
// put in their place; or replaces a file all at once, so that a failed write
// leaves the old one whole.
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

// Writes `bytes` to a new file in the folder of `path`, flushes it to disk and
// renames it over `path`: `path` then holds either its old contents or all of
// the new ones, never a part. On any failure (a full disk, a size limit) the
// new file is removed and `path` is left as it was. A symlink at `path` is
// followed and its target replaced. A replaced file keeps its mode (and its
// owner, where the process may give it); a new one gets 0666 less the umask.
// Only regular files are replaced, and only those the process may write.
// Returns 0, or the errno of the step that failed.
int WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace qz::platform

#endif  // QZ_PLATFORM_FILES_H_
