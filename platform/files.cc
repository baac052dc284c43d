#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <system_error>

namespace qz::platform {
namespace {

// Writes all of `bytes` to `fd`; 0 or the errno of the failed write.
int WriteAll(int fd, std::span<const uint8_t> bytes) {
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    written += static_cast<size_t>(n);
  }
  return 0;
}

// Creates a new file with an unused name in `folder` for writing; -1 with
// errno set when none can be made.
int CreateTemporaryFile(const std::filesystem::path& folder, mode_t mode, std::filesystem::path* name) {
  static std::atomic<uint64_t> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint64_t clock = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char file_name[64];
    std::snprintf(file_name, sizeof file_name, ".tmp-%ld-%" PRIx64 "-%" PRIx64, static_cast<long>(::getpid()),
                  serial.fetch_add(1), clock);
    *name = folder / file_name;
    const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes `bytes` into the new file `fd` at `temporary` (unless `error`
// already says why not) and renames it over `target`; on any failure the new
// file is removed. Returns 0 or the errno of the step that failed.
int FinishReplacement(int fd, int error, std::span<const uint8_t> bytes, bool sync,
                      const std::filesystem::path& temporary, const std::filesystem::path& target) {
  if (error == 0) error = WriteAll(fd, bytes);
  if (error == 0 && sync && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadBoundedFile(const std::filesystem::path& path, uint64_t max_bytes) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<uint64_t>(info.st_size) > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  if (info.st_size == 0) {
    // The files of /proc and /sys say 0 whatever they hold: read to their end, within the bound.
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || bytes.size() + static_cast<size_t>(n) > max_bytes) {
        ::close(fd);
        if (n == 0) return bytes;
        return std::nullopt;
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) return std::nullopt;
  return bytes;
}

int WritePrivateFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  // Nothing is opened at `path` itself: whatever stands there (a FIFO that
  // would hold an open) is replaced whole by the rename; a symlink is refused
  // rather than replaced.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode)) return ELOOP;
    if (S_ISDIR(existing.st_mode)) return EISDIR;
  }
  std::filesystem::path temporary;
  const int fd = CreateTemporaryFile(path.has_parent_path() ? path.parent_path() : ".", 0600, &temporary);
  if (fd < 0) return errno;
  const int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  return FinishReplacement(fd, error, bytes, /*sync=*/false, temporary, path);
}

int WritePrivateFile(const std::filesystem::path& path, std::string_view text) {
  return WritePrivateFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

int WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    target = std::filesystem::weakly_canonical(path, ec);
    if (ec) return ec.value();
  }
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) return errno;
  if (replacing && S_ISDIR(old.st_mode)) return EISDIR;
  if (replacing && !S_ISREG(old.st_mode)) return EINVAL;
  if (replacing && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;

  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::filesystem::path temporary;
  const int fd = CreateTemporaryFile(folder, replacing ? 0600 : 0666, &temporary);
  if (fd < 0) return errno;
  int error = 0;
  if (replacing) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
  }
  return FinishReplacement(fd, error, bytes, /*sync=*/true, temporary, target);
}

}  // namespace qz::platform
