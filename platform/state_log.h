// Line logs in the state folder. Every line goes to the file with a single
// write, under the file's lock, so lines from several threads or processes
// never overwrite or split each other. No log grows past kLogSizeLimit: the
// append that would make it larger moves it aside as the older generation
// ("<log>.1", replacing the one before) and starts a new file, so the lines
// before the change are kept. A log stays open between appends and is opened
// again once its path no longer names the open file (it was removed, renamed
// or replaced).
#ifndef QZ_PLATFORM_STATE_LOG_H_
#define QZ_PLATFORM_STATE_LOG_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qz::platform {

// The most a log holds.
inline constexpr std::uintmax_t kLogSizeLimit = 0x400000;

// Appended to a log's path to name its older generation.
inline constexpr char kOlderLogSuffix[] = ".1";

// `file_name` in the state folder (see StateDir), or nullopt without one. The
// folder is checked once per environment; `refresh` checks it again.
std::optional<std::filesystem::path> StateFilePath(std::string_view file_name, bool refresh = false);

// Appends `line` to `path` (created with mode 0600; a symlink is refused). When
// the file would grow past kLogSizeLimit it becomes the older generation and
// `line` starts a new file (where it cannot be moved aside, it is emptied in
// place). When this call creates or starts the file anew, `first_line` goes
// before `line` in the same write. Returns false when the file cannot be
// opened or fully written.
bool AppendLogFile(const std::filesystem::path& path, std::string_view line, std::string_view first_line = {});

// AppendLogFile on `file_name` in the state folder; when the folder has gone
// since it was checked, it is made again.
bool AppendStateLog(std::string_view file_name, std::string_view line, std::string_view first_line = {});

// Deletes `file_name` in the state folder when it is larger than `limit` bytes.
void TrimStateLog(std::string_view file_name, std::uintmax_t limit);

}  // namespace qz::platform

#endif  // QZ_PLATFORM_STATE_LOG_H_
