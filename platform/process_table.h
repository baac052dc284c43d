// The process list from /proc, and ending a process: what the program needs
// to find and stop an earlier instance of itself. Callers restrict both to
// processes of the same user and the same executable. A ProcessHandle names
// one process for good: what is sent through it never reaches a process that
// took the pid after that one ended.
#ifndef QZ_PLATFORM_PROCESS_TABLE_H_
#define QZ_PLATFORM_PROCESS_TABLE_H_

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace qz::platform {

struct ProcessInfo {
  pid_t pid = 0;
  // The executable's path, without the " (deleted)" the kernel appends when
  // the file was replaced (as by an upgrade). Empty when it cannot be read:
  // another user's process, or a kernel thread.
  std::filesystem::path exe;
  uid_t uid = 0;  // real user id
};

// Every process listed under `proc_root` (a folder laid out like /proc: one
// folder per pid holding a `status` file and an `exe` symlink), in no
// particular order. Processes that end during the walk, or whose status
// cannot be read or has no Uid line, are left out.
std::vector<ProcessInfo> ListProcesses(const std::filesystem::path& proc_root = "/proc");

// Asks process `pid` to end by sending SIGTERM, and returns whether the signal
// was sent. Linux gives no way to choose another process's exit status. Pids
// of 0 or below, which kill() reads as whole process groups, are refused.
bool TerminateProcess(pid_t pid);

// One process, held through a pidfd from the moment it is opened.
class ProcessHandle {
 public:
  // Opens process `pid` (not necessarily a child). Without such a process,
  // or for a pid of 0 or below, the handle is not valid and error() says why
  // (ESRCH: no such process).
  explicit ProcessHandle(pid_t pid);
  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  bool valid() const { return fd_ >= 0; }
  int error() const { return error_; }
  pid_t pid() const { return pid_; }

  // SIGTERM; whether it was sent (errno says why not: ESRCH once the
  // process has ended).
  bool Terminate();
  // SIGKILL, which the process can neither catch nor ignore, and which ends
  // a stopped process too.
  bool Kill();
  // Waits up to `timeout_ms` for the process to end, and returns whether it
  // has (an invalid handle: false).
  bool WaitEnd(int timeout_ms);
  bool Ended() { return WaitEnd(0); }

 private:
  bool Send(int signal);

  const pid_t pid_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace qz::platform

#endif  // QZ_PLATFORM_PROCESS_TABLE_H_
