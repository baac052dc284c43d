#include "signing/app/single_instance.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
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

// The process that holds the lock: the kernel's lock table names it; the pid
// file is asked only when the table names nobody.
pid_t LockHolder() {
  if (const auto pid = InstanceLock::Holder(kInstanceName); pid && *pid != getpid()) return *pid;
  return RecordedInstance();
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

// Ends the holder of the lock and takes the lock; nullptr with `*error` set
// when the holder may not be ended or outlives SIGKILL.
std::unique_ptr<InstanceLock> EndHolderAndLock(base::Clock& clock, base::Sleeper& sleeper, std::string* error) {
  const pid_t holder = LockHolder();
  const bool ours = holder != 0 && RunsThisProgram(holder);
  if (ours && !platform::TerminateProcess(holder) && !platform::TerminateProcess(holder)) {
    signing::WriteAppLog("Terminate fail", errno);
  }
  if (auto lock = AwaitLock(kTakeOverGraceMs, clock, sleeper, error)) return lock;
  if (!ours) {
    *error = holder == 0 ? "the instance lock is held by a process that cannot be found"
                         : "the instance lock is held by process " + std::to_string(holder) +
                               ", which is not this program run by this user";
    return nullptr;
  }
  signing::WriteAppLog("single instance: the older instance did not end, killed", holder);
  if (!platform::KillProcess(holder)) signing::WriteAppLog("Terminate fail", errno);
  platform::WaitProcessEnd(holder, static_cast<int>(kTakeOverKillWaitMs));
  if (auto lock = AwaitLock(kTakeOverKillWaitMs, clock, sleeper, error)) return lock;
  *error = "the older instance (process " + std::to_string(holder) + ") did not end, not even on SIGKILL";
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
