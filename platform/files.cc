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

// Writes `bytes` into the new file `fd` (unless `error` already says why
// not), flushes it to disk when `sync` and closes it. Returns 0 or the errno
// of the step that failed.
int FillNewFile(int fd, int error, std::span<const uint8_t> bytes, bool sync) {
  if (error == 0) error = WriteAll(fd, bytes);
  if (error == 0 && sync && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Fills the new file `fd` at `temporary` as FillNewFile does and renames it
// over `target`; on any failure the new file is removed. Returns 0 or the
// errno of the step that failed.
int FinishReplacement(int fd, int error, std::span<const uint8_t> bytes, bool sync,
                      const std::filesystem::path& temporary, const std::filesystem::path& target) {
  error = FillNewFile(fd, error, bytes, sync);
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

// The kernel's own bound on the symlinks one lookup follows.
constexpr int kMaxSymlinkHops = 40;

// The name that the symlinks at `path` lead to, followed one by one so that
// the last one may name a file that does not exist yet. Returns 0, ELOOP past
// kMaxSymlinkHops links, or the errno of a step that failed.
int FollowSymlinks(std::filesystem::path path, std::filesystem::path* target) {
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return errno;
      break;
    }
    if (!S_ISLNK(info.st_mode)) break;
    if (hops == kMaxSymlinkHops) return ELOOP;
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return ec.value();
    // A relative link is taken from the folder that holds it, as the kernel does.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  *target = std::move(path);
  return 0;
}

// Errors of a folder that the process may not add to or rename in.
bool FolderRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Writes `bytes` over the regular file `target` itself, for a process that
// may write the file but not its folder. Room for the new contents is
// reserved before any byte changes, where the file system can, so that a full
// disk or a size limit fails with the old contents whole; the old contents
// past the new end are cut only once the new ones are written.
int WriteInPlace(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  // O_NOFOLLOW: the links were followed already. O_NONBLOCK: a FIFO put in
  // the file's place since cannot hold the open.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat info {};
  int error = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
  const auto size = static_cast<off_t>(bytes.size());
  // Only a want of room fails here; a file system that cannot reserve it
  // (EOPNOTSUPP and the like) leaves the write to find out.
  if (error == 0 && size > info.st_size && ::fallocate(fd, 0, 0, size) != 0 &&
      (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) {
    error = errno;
    (void)::ftruncate(fd, info.st_size);  // what was reserved before the failure
  }
  if (error == 0) error = WriteAll(fd, bytes);
  if (error == 0 && ::ftruncate(fd, size) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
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
  std::filesystem::path target;
  if (const int error = FollowSymlinks(path, &target); error != 0) return error;
  struct stat old {};
  const bool replacing = ::lstat(target.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) return errno;
  if (replacing && S_ISDIR(old.st_mode)) return EISDIR;
  if (replacing && !S_ISREG(old.st_mode)) return EINVAL;
  if (replacing && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;

  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::filesystem::path temporary;
  const int fd = CreateTemporaryFile(folder, replacing ? 0600 : 0666, &temporary);
  if (fd < 0) {
    const int error = errno;
    return replacing && FolderRefused(error) ? WriteInPlace(target, bytes) : error;
  }
  int error = 0;
  if (replacing) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
  }
  error = FillNewFile(fd, error, bytes, /*sync=*/true);
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  if (::rename(temporary.c_str(), target.c_str()) == 0) return 0;
  error = errno;
  ::unlink(temporary.c_str());
  // A shared sticky folder lets the process add files but not replace one
  // that someone else owns.
  return replacing && FolderRefused(error) ? WriteInPlace(target, bytes) : error;
}

}  // namespace qz::platform
