#include "signing/app/single_instance.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/process_table.h"
#include "platform/xdg.h"
#include "signing/common/app_log.h"

namespace qz::app {
namespace {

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
  std::ifstream in(*path);
  long pid = 0;
  if (!(in >> pid) || pid <= 0 || pid == getpid()) return 0;
  return static_cast<pid_t>(pid);
}

bool RunsThisProgram(const platform::ProcessInfo& process) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || process.exe.empty()) return false;
  return process.uid == getuid() && std::filesystem::equivalent(process.exe, self, error) && !error;
}

void EndRecordedInstance() {
  const pid_t pid = RecordedInstance();
  if (pid == 0) return;
  for (const platform::ProcessInfo& process : platform::ListProcesses()) {
    if (process.pid != pid || !RunsThisProgram(process)) continue;
    if (!platform::TerminateProcess(pid) && !platform::TerminateProcess(pid)) {
      signing::WriteAppLog("Terminate fail", errno);
    }
    return;
  }
}

}  // namespace

std::unique_ptr<platform::InstanceLock> TakeOverRunningInstance() {
  std::string error;
  platform::LockStatus status;
  auto lock = platform::InstanceLock::TryAcquire(kInstanceName, &error, &status);
  if (!lock && status == platform::LockStatus::kHeldByAnother) {
    EndRecordedInstance();
    lock = platform::InstanceLock::AcquireWithTimeout(kInstanceName, kTakeOverTimeoutMs, &error, &status);
  }
  if (!lock) {
    signing::WriteAppLog("single instance: " + error);
    return nullptr;
  }
  RecordThisInstance();
  return lock;
}

}  // namespace qz::app
