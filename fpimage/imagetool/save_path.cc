/*
 * Rewrites a save path by plain string replacement, then creates its folders one growing prefix at
 * a time; the walk splits at '/' alone, so the path has to be normalised first.
 */
#include "fpimage/imagetool/save_path.h"

#include <filesystem>
#include <system_error>

namespace qz::imagetool {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string NormaliseSavePath(std::string_view path) {
  std::string normal(path);
  ReplaceAll(normal, "\\", "/");
  while (normal.find("//") != std::string::npos) ReplaceAll(normal, "//", "/");
  return normal;
}

int CreateDirectoryChain(std::string_view path) {
  bool found = false;
  std::string prefix;
  for (size_t start = 0; start < path.size();) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) break;
    found = true;
    prefix.append(path.substr(start, slash + 1 - start));
    start = slash + 1;
    std::error_code error;
    // Whatever exists passes, even a plain file; the write below it fails later.
    if (std::filesystem::exists(prefix, error)) continue;
    std::filesystem::create_directory(prefix, error);
    // Something else may have made the folder since the test above, so an error counts only if
    // there is still no folder.
    if (error && !std::filesystem::is_directory(prefix, error)) return -1;
  }
  return found ? 0 : -2;
}

}  // namespace qz::imagetool
