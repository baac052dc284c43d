// The process list from /proc, and ending a process: what the program needs
// to find and stop an earlier instance of itself. Callers restrict both to
// processes of the same user and the same executable.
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

// Ends process `pid` with SIGKILL, which it can neither catch nor ignore, and
// which ends a stopped process too. Refuses pids of 0 or below.
bool KillProcess(pid_t pid);

// Waits up to `timeout_ms` for process `pid` (not necessarily a child) to
// end, and returns whether it has: true at once when no such process is left.
bool WaitProcessEnd(pid_t pid, int timeout_ms);

}  // namespace qz::platform

#endif  // QZ_PLATFORM_PROCESS_TABLE_H_
