/*
 * Makes test folders and files with exact permissions: modes are set by chmod after creation, so
 * the umask cannot change them.
 */
#include "services/launcher/tests/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace qz::services {

TempFolder::TempFolder() : folder_(QZ_LAUNCHER_TEST_WORK_DIR) {
  ::chmod(folder_.path().c_str(), 0755);
}

std::filesystem::path TempFolder::WriteFile(const std::filesystem::path& relative, std::string_view content,
                                            unsigned mode) {
  const auto path = folder_.path() / relative;
  std::filesystem::create_directories(path.parent_path());
  {
    // The block closes the stream, so the content is written out before the caller gets the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ::chmod(path.c_str(), mode);
  return path;
}

}  // namespace qz::services
