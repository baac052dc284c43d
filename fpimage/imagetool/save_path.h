// Paths given to LumSaveImageFile: Windows-style text with backslashes, turned
// into a Linux path, and the walk that creates its missing folders.
#ifndef QZ_FPIMAGE_IMAGETOOL_SAVE_PATH_H_
#define QZ_FPIMAGE_IMAGETOOL_SAVE_PATH_H_

#include <string>
#include <string_view>

namespace qz::imagetool {

// Replaces every occurrence of `from` in `text` by `to`, scanning left to
// right and going on after each replacement (so `to` is never rescanned).
// An empty `from` changes nothing.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// Backslashes become '/', and runs of separators collapse into one.
std::string NormaliseSavePath(std::string_view path);

// Walks `path` from its start: each piece up to and including the next '/' is
// added to a growing prefix, and a prefix that does not exist is created as a
// folder. The walk ends when no '/' is left or nothing follows the last one,
// so pass a folder path with a trailing '/' to have the last folder created.
// Returns 0 when at least one '/' was found, -2 when there is none, and -1
// when a folder could not be created.
int CreateDirectoryChain(std::string_view path);

}  // namespace qz::imagetool

#endif  // QZ_FPIMAGE_IMAGETOOL_SAVE_PATH_H_
