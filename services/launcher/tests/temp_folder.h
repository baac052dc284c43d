// A fresh folder for one test, removed with its contents afterwards. It lies
// in the build tree (not the world-writable /tmp), so programs placed in it
// can pass the launcher's ownership checks.
#ifndef QZ_SERVICES_LAUNCHER_TESTS_TEMP_FOLDER_H_
#define QZ_SERVICES_LAUNCHER_TESTS_TEMP_FOLDER_H_

#include <filesystem>
#include <string_view>

#include "testing/scoped_env.h"

namespace qz::services {

class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }

  // Writes `content` to `relative` (making its folders) with `mode`.
  std::filesystem::path WriteFile(const std::filesystem::path& relative, std::string_view content,
                                  unsigned mode = 0644);

 private:
  qz::testing::TempFolder folder_;
};

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_TESTS_TEMP_FOLDER_H_
