// Test helpers: environment variables put back at the end of a test, a fresh
// folder removed with its contents, a limit on the size of written files, and
// reading a file back.
#ifndef QZ_TESTING_SCOPED_ENV_H_
#define QZ_TESTING_SCOPED_ENV_H_

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qz::testing {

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

// A fresh folder under `parent` (the system's temporary folder by default),
// removed with its contents. Throws std::runtime_error when it cannot be made.
class TempFolder {
 public:
  TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
  explicit TempFolder(const std::filesystem::path& parent);
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh folder as XDG_STATE_HOME for the time of a test, so the logs and
// state files the code under test makes land there.
class TempStateHome {
 public:
  TempStateHome() { env_.Set("XDG_STATE_HOME", folder_.path().string()); }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
  ScopedEnv env_;
};

// A limit on the size of the files this process writes, for the time of a
// test: a disk that fills part way through a write. SIGXFSZ is ignored
// meanwhile, so a write past the limit fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit();

 private:
  rlimit old_{};
  void (*old_signal_)(int);
};

// The whole contents of `path` (empty when it cannot be read).
std::string ReadWholeFile(const std::filesystem::path& path);
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace qz::testing

#endif  // QZ_TESTING_SCOPED_ENV_H_
