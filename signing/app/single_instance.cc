#include "signing/app/single_instance.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/process_table.h"
#include "platform/shared_library.h"
#include "platform/xdg.h"
#include "signing/common/app_log.h"

namespace qz::app {
namespace {

using platform::InstanceLock;
using platform::LockStatus;

std::optional<std::filesystem::path> PidFile() {
  const auto runtime_dir = platform::RuntimeDir();
  if (!runtime_dir) return std::nullopt;
  return *runtime_dir / (std::string(kInstanceName) + ".pid");
}

void RecordThisInstance() {
  const auto path = PidFile();
  if (!path) return;
  const int error = platform::WritePrivateFile(*path, std::to_string(getpid()) + "\n");
  if (error != 0) signing::WriteAppLog("single instance: pid file not written", error);
}

pid_t RecordedInstance() {
  const auto path = PidFile();
  if (!path) return 0;
  const auto bytes = platform::ReadBoundedFile(*path, 32);
  if (!bytes) return 0;
  const auto* begin = reinterpret_cast<const char*>(bytes->data());
  long pid = 0;
  std::from_chars(begin, begin + bytes->size(), pid);
  return pid > 0 && pid != getpid() ? static_cast<pid_t>(pid) : 0;
}

// The process that holds the lock, as far as this process can tell.
struct Holder {
  pid_t pid = 0;        // 0: nobody named
  bool hidden = false;  // the lock table names no holder this process can see
  friend bool operator==(const Holder&, const Holder&) = default;
};

// Called with the lock held by another. The kernel's lock table names the
// holder, unless it runs in a pid namespace this process does not see; the
// pid file, whose number may be another namespace's, is asked only where
// that table cannot be read.
Holder LockHolder() {
  const auto pid = InstanceLock::Holder(kInstanceName);
  if (pid && *pid == 0) return {0, true};
  if (pid && *pid != getpid()) return {*pid, false};
  return {RecordedInstance(), false};
}

bool RunsThisProgram(pid_t pid) {
  const auto self = platform::ProgramPath();
  if (!self) return false;
  std::error_code error;
  for (const platform::ProcessInfo& process : platform::ListProcesses()) {
    if (process.pid != pid) continue;
    if (process.uid != getuid() || process.exe.empty()) return false;
    // An upgrade replaces the file the older instance runs: its path still matches.
    return process.exe == *self || std::filesystem::equivalent(process.exe, *self, error);
  }
  return false;
}

std::unique_ptr<InstanceLock> AwaitLock(int64_t timeout_ms, base::Clock& clock, base::Sleeper& sleeper,
                                        std::string* error) {
  return InstanceLock::AcquireWithTimeout(kInstanceName, timeout_ms, clock, sleeper, error);
}

std::string OlderInstance(pid_t pid) {
  return "the older instance (process " + std::to_string(pid) + ")";
}

std::string Named(const Holder& holder) {
  if (holder.hidden) return "a process that could not be identified";
  if (holder.pid == 0) return "another process";
  const std::string pid = std::to_string(holder.pid);
  return RunsThisProgram(holder.pid) ? "another start (process " + pid + ")" : "process " + pid;
}

// The lock went to `now` rather than to this start.
std::string TakenByAnother(pid_t older, bool older_ended, const Holder& now) {
  if (older_ended) return OlderInstance(older) + " ended, but " + Named(now) + " took the instance lock first";
  return Named(now) + " took the instance lock first; " + OlderInstance(older) + " was not killed";
}

// Ends the holder of the lock and takes the lock; nullptr with `*error` set
// when the holder may not be ended, outlives SIGKILL, or another start took
// the lock first. Every signal goes through a pidfd opened before the holder
// is verified: a pid reused meanwhile is never signalled, and the process
// verified is the one signalled (a pid is not reused while its process lives).
std::unique_ptr<InstanceLock> EndHolderAndLock(base::Clock& clock, base::Sleeper& sleeper, std::string* error) {
  const Holder first = LockHolder();
  std::optional<platform::ProcessHandle> older;
  bool still_holder = false;
  bool ours = false;
  if (first.pid > 0) {
    older.emplace(first.pid);
    still_holder = older->valid() && LockHolder() == first;
    ours = still_holder && RunsThisProgram(first.pid);
    if (ours && !older->Terminate() && errno != ESRCH && !older->Terminate() && errno != ESRCH) {
      signing::WriteAppLog("Terminate fail", errno);
    }
  }
  if (auto lock = AwaitLock(kTakeOverGraceMs, clock, sleeper, error)) return lock;
  if (!ours) {
    if (first.hidden) {
      *error = "the instance lock is held by a process in another pid namespace, which could not be identified";
    } else if (first.pid == 0) {
      *error = "the instance lock is held by a process that cannot be found";
    } else if (!older->valid() && older->error() != ESRCH) {
      *error = "the instance lock is held by process " + std::to_string(first.pid) +
               ", which cannot be watched: " + std::strerror(older->error());
    } else if (!still_holder) {
      *error = TakenByAnother(first.pid, !older->valid() || older->Ended(), LockHolder());
    } else {
      *error = "the instance lock is held by process " + std::to_string(first.pid) +
               ", which is not this program run by this user";
    }
    return nullptr;
  }
  // Look the holder up again: another start may have taken the lock as the
  // older instance ended, and then there is nobody to kill.
  const bool kill = !older->Ended() && LockHolder() == first;
  if (kill) {
    signing::WriteAppLog("single instance: the older instance did not end, killed", first.pid);
    if (!older->Kill() && errno != ESRCH) signing::WriteAppLog("Terminate fail", errno);
    older->WaitEnd(static_cast<int>(kTakeOverKillWaitMs));
  }
  if (auto lock = AwaitLock(kill ? kTakeOverKillWaitMs : 0, clock, sleeper, error)) return lock;
  const Holder now = LockHolder();
  if (!older->Ended() && now == first) {
    *error = OlderInstance(first.pid) + (kill ? " did not end, not even on SIGKILL" : " did not end");
  } else {
    *error = TakenByAnother(first.pid, older->Ended(), now);
  }
  return nullptr;
}

}  // namespace

TakeOver TakeOverRunningInstance() {
  base::RealSleeper sleeper;
  return TakeOverRunningInstance(base::SystemClock(), sleeper);
}

TakeOver TakeOverRunningInstance(base::Clock& clock, base::Sleeper& sleeper) {
  TakeOver result;
  LockStatus status;
  result.lock = InstanceLock::TryAcquire(kInstanceName, &result.error, &status);
  if (!result.lock && status == LockStatus::kHeldByAnother) {
    result.lock = EndHolderAndLock(clock, sleeper, &result.error);
    if (!result.lock) {
      signing::WriteAppLog("single instance: " + result.error);
      return result;
    }
  } else if (!result.lock) {
    signing::WriteAppLog("single instance: " + result.error);
    result.outcome = TakeOver::Outcome::kNoLock;
    return result;
  }
  result.outcome = TakeOver::Outcome::kHeld;
  result.error.clear();
  RecordThisInstance();
  return result;
}

}  // namespace qz::app
