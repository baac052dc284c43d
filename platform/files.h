// Files read and written whole. Reading takes a regular file up to a size the
// caller bounds. Writing replaces a file all at once (a new file renamed over
// it), so that a failed write leaves the old one whole: small private files in
// the user's own folders (state, runtime), readable by the user alone and
// never written through a symlink put in their place, or any file a caller
// names (written in place instead where the caller may write the file but not
// its folder).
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
// larger, or cannot be read whole. An empty file gives an empty vector. A
// file whose size the kernel gives as 0 (those of /proc) is read to its end.
std::optional<std::vector<uint8_t>> ReadBoundedFile(const std::filesystem::path& path, uint64_t max_bytes);

// Replaces `path` with a file of mode 0600 holding `bytes`: written beside it
// under a temporary name and renamed over it, so a reader sees the old file or
// the new one whole, and a failed write leaves the old file as it was. A
// symlink or a folder at `path` is refused; anything else there (a FIFO) is
// replaced without being opened. Returns 0, or the errno of the step that
// failed.
int WritePrivateFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);
int WritePrivateFile(const std::filesystem::path& path, std::string_view text);

// Writes `bytes` to a new file in the folder of `path`, flushes it to disk and
// renames it over `path`: `path` then holds either its old contents or all of
// the new ones, never a part. On any failure (a full disk, a size limit) the
// new file is removed and `path` is left as it was. A symlink at `path` is
// followed, through at most 40 links, to the name it ends at, and that name is
// written whether a file is there yet or not; the links stay. A replaced file
// keeps its mode (and its owner, where the process may give it); a new one
// gets 0666 less the umask. Being a new file, it does not change the old one's
// other hard links: they keep the old contents. Only regular files are
// replaced, and only those the process may write.
//
// Where the process may write the file but not make or rename files in its
// folder (a folder it may not write, a sticky folder shared with others:
// EACCES, EPERM or EROFS), the file is written in place instead, as a plain
// write would, and its other hard links see the new contents. Room for the
// new contents is reserved first, so that, where the file system can reserve
// it, a full disk or a size limit fails before any byte changes; the old
// contents past the new end are cut only once the new ones are written. A
// write that still fails part way can leave a mix of both.
//
// Returns 0, or the errno of the step that failed.
int WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace qz::platform

#endif  // QZ_PLATFORM_FILES_H_
