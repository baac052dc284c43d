#include "services/stylvo/stylvo_service.h"

#include "base/trace.h"

namespace qz::services {
namespace {

constexpr int32_t kPendingHintMs = 3000;
constexpr int32_t kStopHintMs = 5000;
constexpr int64_t kSessionSettleMs = 1000;

}  // namespace

CStylvo::CStylvo(ServiceEnvironment environment, Launcher& launcher, ServiceLog& log)
    : CNTService(kServiceName, kServiceName, std::move(environment)), launcher_(launcher), log_(log) {}

CStylvo::~CStylvo() {
  // Run has ended the launcher; a thread is left only where it never ran to its end.
  std::lock_guard lock(thread_mutex_);
  if (launcher_thread_.joinable()) {
    launcher_.SetStop(true);
    launcher_thread_.join();
  }
}

void CStylvo::Run() {
  log_.TrimLogFile();
  if (launcher_.GetSysToken()) {
    log_.WriteLog("CreateRunAppThread", 0);
    StartLauncherThread();
  }
  SetStatus(ServiceState::kStartPending, kPendingHintMs, 0);
  SetStatus(ServiceState::kRunning, kPendingHintMs, 0);
  serviceStopEvent_.Wait();
  base::Trace("Terminate\n");
  EndLauncher();
}

void CStylvo::OnStop() {
  stopping_.store(true);
  launcher_.SetStop(true);
  SetStatus(ServiceState::kStopPending, kStopHintMs, 0);
  serviceStopEvent_.Set();
}

void CStylvo::OnSessionChange() {
  // A launcher started now would outlive Run, which has already ended or is ending.
  if (stopping_.load()) return;
  EndLauncher();
  environment().sleeper->SleepMs(kSessionSettleMs);
  StartLauncherThread();
}

void CStylvo::OnDebugRun(bool with_console) {
  if (with_console) log_.CopyToConsole(environment().out);
}

void CStylvo::StartLauncherThread() {
  std::lock_guard lock(thread_mutex_);
  // Run and a session change may both get here; only a service that is not
  // stopping gets a launcher, and only one.
  if (stopping_.load() || launcher_thread_.joinable()) return;
  launcher_.SetStop(false);
  launcher_thread_ = std::thread([this] { launcher_.RunCommonProcessThread(); });
}

void CStylvo::EndLauncher() {
  std::lock_guard lock(thread_mutex_);
  launcher_.SetStop(true);
  // Also when the launcher has ended by itself: a program of the session
  // may still run.
  launcher_.KillLaunchedPrograms(launcher_.launchedImageName());
  // Returns once the program has ended: the launcher kills it if it ignores the request.
  if (launcher_thread_.joinable()) launcher_thread_.join();
}

}  // namespace qz::services
