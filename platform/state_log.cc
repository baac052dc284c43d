#include "platform/state_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/mutex.h"
#include "platform/xdg.h"

namespace qz::platform {
namespace {

// Resolving the state folder costs several system calls, too many for every
// log line, so the result is kept until the environment names another folder.
std::optional<std::filesystem::path> CachedStateDir(bool refresh) {
  static std::mutex mutex;
  static std::string key;
  static std::optional<std::filesystem::path> dir;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string current = std::string(state ? state : "") + '\0' + (home ? home : "");
  std::lock_guard lock(mutex);
  if (refresh || !dir || current != key) {
    key = std::move(current);
    dir = StateDir();
  }
  return dir;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A log kept open, and the file it was opened as.
struct OpenLog {
  std::string path;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

// The logs this process has open: a handful (one per log name), kept for the
// life of the process. Opening and closing a file for every line cost more
// than the line itself; a path lookup tells whether the open file is still
// the log.
class OpenLogs {
 public:
  // Appends under the registry's lock, which also orders this process's
  // writers: the file's lock orders the processes.
  bool Append(const std::filesystem::path& path, std::string_view line, std::string_view first_line) {
    base::MutexLock lock(mutex_);
    bool created = false;
    OpenLog* log = LockedLogAt(path.native(), &created);
    if (log == nullptr) return false;
    // The size check and the change of generation are one step for all writers.
    struct stat st;
    if (!created && ::fstat(log->fd, &st) == 0 &&
        static_cast<std::uintmax_t>(st.st_size) + line.size() > kLogSizeLimit) {
      log = StartNewGeneration(log, &created);
      if (log == nullptr) return false;
    }
    bool ok;
    if (created && !first_line.empty()) {
      std::string both;
      both.reserve(first_line.size() + line.size());
      both.append(first_line).append(line);
      ok = WriteAll(log->fd, both);
    } else {
      ok = WriteAll(log->fd, line);
    }
    ::flock(log->fd, LOCK_UN);
    return ok;
  }

 private:
  // The open log for `path`, locked (flock), while the path still names it.
  // A log whose path has gone or now names another file (removed, or moved
  // aside by another process's change of generation, perhaps while this one
  // waited for the lock) is closed and the path opened again.
  OpenLog* LockedLogAt(const std::string& path, bool* created) QZ_REQUIRES(mutex_) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      OpenLog* log = Find(path);
      if (log == nullptr) log = Open(path, created);
      if (log == nullptr) return nullptr;
      ::flock(log->fd, LOCK_EX);
      if (NamesOpenFile(*log)) return log;
      ::flock(log->fd, LOCK_UN);
      Close(log);
      *created = false;
    }
    errno = EAGAIN;
    return nullptr;
  }

  // Keeps the full log as "<path>.1" (replacing the older one; the rename
  // follows no symlink) and starts a new file at the path; `*created` is set
  // when this call made it. Where the rename fails the log is emptied in
  // place instead, so it never outgrows the limit. Called with `log` locked;
  // returns the log to write to, locked.
  OpenLog* StartNewGeneration(OpenLog* log, bool* created) QZ_REQUIRES(mutex_) {
    const std::string path = log->path;
    if (::rename(path.c_str(), (path + kOlderLogSuffix).c_str()) == 0) {
      ::flock(log->fd, LOCK_UN);
      Close(log);
      bool made = false;
      if (OpenLog* fresh = LockedLogAt(path, &made)) {
        *created = made;
        return fresh;
      }
      return nullptr;
    }
    if (::ftruncate(log->fd, 0) == 0) *created = true;
    return log;
  }

  // Whether the log's path still names the file it has open.
  static bool NamesOpenFile(const OpenLog& log) {
    struct stat st;
    return ::lstat(log.path.c_str(), &st) == 0 && st.st_dev == log.device && st.st_ino == log.inode;
  }

  OpenLog* Find(const std::string& path) QZ_REQUIRES(mutex_) {
    for (auto& log : logs_) {
      if (log.path == path) return &log;
    }
    return nullptr;
  }

  void Close(OpenLog* log) QZ_REQUIRES(mutex_) {
    ::close(log->fd);
    logs_.erase(logs_.begin() + (log - logs_.data()));
  }

  // Opens (or creates, mode 0600) the log at `path`; `*created` tells whether
  // this call made the file. A symlink is refused.
  OpenLog* Open(const std::string& path, bool* created) QZ_REQUIRES(mutex_) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    // The log usually exists: one open. Only a missing log is created, with
    // O_EXCL so that exactly one writer writes the first line.
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
      *created = fd >= 0;
      if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return nullptr;
    }
    logs_.push_back({path, fd, st.st_dev, st.st_ino});
    return &logs_.back();
  }

  base::Mutex mutex_;
  std::vector<OpenLog> logs_ QZ_GUARDED_BY(mutex_);
};

OpenLogs& ProcessLogs() {
  static OpenLogs* logs = new OpenLogs;  // kept to the end: threads may log during exit
  return *logs;
}

}  // namespace

std::optional<std::filesystem::path> StateFilePath(std::string_view file_name, bool refresh) {
  auto dir = CachedStateDir(refresh);
  if (!dir) return std::nullopt;
  return *dir / file_name;
}

bool AppendLogFile(const std::filesystem::path& path, std::string_view line, std::string_view first_line) {
  return ProcessLogs().Append(path, line, first_line);
}

bool AppendStateLog(std::string_view file_name, std::string_view line, std::string_view first_line) {
  auto path = StateFilePath(file_name);
  if (!path) return false;
  if (AppendLogFile(*path, line, first_line)) return true;
  if (errno != ENOENT) return false;
  path = StateFilePath(file_name, /*refresh=*/true);
  return path && AppendLogFile(*path, line, first_line);
}

void TrimStateLog(std::string_view file_name, std::uintmax_t limit) {
  const auto path = StateFilePath(file_name);
  if (!path) return;
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  if (!ec && size > limit) std::filesystem::remove(*path, ec);
}

}  // namespace qz::platform
