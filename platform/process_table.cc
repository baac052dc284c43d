/*
 * Builds a process list from a /proc-style folder, and signals processes by bare pid or through a
 * pidfd. The walk drops an entry whose uid cannot be read but keeps one whose executable cannot,
 * with an empty path. A ProcessHandle ends up with either a descriptor, which its signals and its
 * wait use, or the errno that explains why there is none.
 */
#include "platform/process_table.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qz::platform {
namespace {

template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end check is what refuses
  // "12ab". A minus sign is accepted for signed types, hence the separate test for positive pids
  // in ListProcesses.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first field (the real uid) of the "Uid:" line of a status file.
std::optional<uid_t> ReadRealUid(const std::filesystem::path& status_path) {
  std::ifstream status(status_path);
  std::string line;
  while (std::getline(status, line)) {
    constexpr std::string_view kPrefix = "Uid:";
    if (line.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string_view fields = std::string_view(line).substr(kPrefix.size());
    const size_t start = fields.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    fields.remove_prefix(start);
    return ParseDecimal<uid_t>(fields.substr(0, fields.find_first_of(" \t")));
  }
  return std::nullopt;
}

std::filesystem::path ReadExe(const std::filesystem::path& exe_link) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::error_code error;
  std::string target = std::filesystem::read_symlink(exe_link, error).string();
  if (error) return {};
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

}  // namespace

std::vector<ProcessInfo> ListProcesses(const std::filesystem::path& proc_root) {
  std::vector<ProcessInfo> processes;
  std::error_code error;
  // The error_code forms report failure without throwing; an error ends the walk, and what was
  // gathered so far is returned.
  for (std::filesystem::directory_iterator it(proc_root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto pid = ParseDecimal<pid_t>(name);
    if (!pid || *pid <= 0) continue;
    const auto uid = ReadRealUid(it->path() / "status");
    if (!uid) continue;
    processes.push_back(ProcessInfo{*pid, ReadExe(it->path() / "exe"), *uid});
  }
  return processes;
}

bool TerminateProcess(pid_t pid) {
  return pid > 0 && kill(pid, SIGTERM) == 0;
}

ProcessHandle::ProcessHandle(pid_t pid) : pid_(pid) {
  if (pid <= 0) {
    error_ = ESRCH;
    return;
  }
  fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd_ < 0) error_ = errno;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) close(fd_);
}

bool ProcessHandle::Send(int signal) {
  if (fd_ < 0) {
    // Puts back the errno from opening, so the caller finds the reason in the same place as after
    // a failed send.
    errno = error_;
    return false;
  }
  return syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
}

bool ProcessHandle::Terminate() {
  return Send(SIGTERM);
}

bool ProcessHandle::Kill() {
  return Send(SIGKILL);
}

bool ProcessHandle::WaitEnd(int timeout_ms) {
  if (fd_ < 0) return false;
  // A pidfd turns readable when the process ends, child or not.
  pollfd entry{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // Both a timeout (0) and a failed poll (-1) count as not ended.
  return ready > 0;
}

}  // namespace qz::platform
