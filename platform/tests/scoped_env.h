// Test helpers: environment variables and a temporary folder that are put
// back (or removed) at the end of a test, and reading a file back.
#ifndef QZ_PLATFORM_TESTS_SCOPED_ENV_H_
#define QZ_PLATFORM_TESTS_SCOPED_ENV_H_

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qz::platform {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  // Sets `name` to `value`, or unsets it when `value` is nullopt.
  void Set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The whole contents of `path` (empty when it cannot be read).
std::string ReadWholeFile(const std::filesystem::path& path);

// A fresh folder under the test temp folder, removed with its contents.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qz::platform

#endif  // QZ_PLATFORM_TESTS_SCOPED_ENV_H_
