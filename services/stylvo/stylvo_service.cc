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
  JoinLauncherThreads();
}

void CStylvo::Run() {
  log_.TrimLogFile();
  if (launcher_.GetSysToken()) {
    log_.WriteLog("CreateRunAppThread", 0);
    launcher_.SetStop(false);
    StartLauncherThread();
  }
  SetStatus(ServiceState::kStartPending, kPendingHintMs, 0);
  SetStatus(ServiceState::kRunning, kPendingHintMs, 0);
  serviceStopEvent_.Wait();
  base::Trace("Terminate\n");
  launcher_.KillLaunchedPrograms(launcher_.launchedImageName());
  JoinLauncherThreads();
}

void CStylvo::OnStop() {
  launcher_.SetStop(true);
  SetStatus(ServiceState::kStopPending, kStopHintMs, 0);
  serviceStopEvent_.Set();
}

void CStylvo::OnSessionChange() {
  // A launcher started now would outlive Run, which has already ended or is ending.
  if (launcher_.stop_requested()) return;
  launcher_.KillLaunchedPrograms(launcher_.launchedImageName());
  environment().sleeper->SleepMs(kSessionSettleMs);
  launcher_.SetStop(false);
  StartLauncherThread();
}

void CStylvo::OnDebugRun(bool with_console) {
  if (with_console) log_.CopyToConsole(environment().out);
}

void CStylvo::StartLauncherThread() {
  std::lock_guard lock(threads_mutex_);
  launcher_threads_.emplace_back([this] { launcher_.RunCommonProcessThread(); });
}

void CStylvo::JoinLauncherThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(launcher_threads_);
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace qz::services
