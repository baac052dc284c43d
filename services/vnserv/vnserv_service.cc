/*
 * Keeps the launcher on a thread of its own while ServiceStart blocks on stop_event_.
 * HandleControl must therefore be called from another thread; a stop or console break goes to
 * ServiceStop, which sets the launcher's flag and then the event. ServiceStart then ends the
 * launched program and joins the launcher, and ServiceMain reports stopped last.
 */
#include "services/vnserv/vnserv_service.h"

#include "services/launcher/pulsed_event.h"

namespace qz::services {
namespace {

constexpr int64_t kStopGraceMs = 3000;
constexpr int32_t kStartHintMs = 3000;

}  // namespace

VnServService::VnServService(Launcher& launcher, ServiceLog& log, StatusReporter& status, base::Sleeper& sleeper,
                             std::filesystem::path run_folder, bool debug)
    : launcher_(launcher),
      log_(log),
      status_(status),
      sleeper_(sleeper),
      run_folder_(std::move(run_folder)),
      debug_(debug) {}

// Destroying a std::thread that is still joinable terminates the process; after ServiceStart has
// run to its end there is nothing left to join.
VnServService::~VnServService() {
  std::lock_guard lock(thread_mutex_);
  if (launcher_thread_.joinable()) launcher_thread_.join();
}

// A debug run answers true at once, which lets ServiceStart pass its checks with no service
// manager to report to.
bool VnServService::ReportServiceStatus(ServiceState state, int32_t exit_code, int32_t wait_hint_ms) {
  if (debug_) return true;
  state_.store(state);
  return status_.Report(state, exit_code, wait_hint_ms);
}

void VnServService::ServiceMain() {
  log_.WriteLog("enter service_main", 0);
  if (ReportServiceStatus(ServiceState::kStartPending, 0, kStartHintMs)) ServiceStart();
  ReportServiceStatus(ServiceState::kStopped, 0, 0);
  log_.WriteLog("leave service main %d\n", static_cast<int32_t>(current_state()));
}

void VnServService::ServiceStart() {
  log_.WriteLog("######################ServiceStartenter", 0);
  log_.TrimLogFile();
  // If either report fails, nothing is started or waited for.
  if (ReportServiceStatus(ServiceState::kStartPending, 0, kStartHintMs) &&
      ReportServiceStatus(ServiceState::kRunning, 0, 0)) {
    if (launcher_.GetSysToken()) {
      log_.WriteLog("CreateRunAppThread", 0);
      launcher_.SetStop(false);
      std::lock_guard lock(thread_mutex_);
      launcher_thread_ = std::thread([this] { launcher_.RunCommonProcessThread(); });
    } else {
      log_.WriteLog("GetSysToken fail", 0);
    }
    // Reached even when GetSysToken failed: the service then stays up without a launcher until it
    // is stopped.
    stop_event_.Wait();
    // The program ends here too, so that the launcher, which waits for it, can be joined.
    launcher_.KillLaunchedPrograms(launcher_.launchedImageName());
    std::lock_guard lock(thread_mutex_);
    if (launcher_thread_.joinable()) launcher_thread_.join();
  }
  log_.WriteLog("StartService cleanup", 0);
}

// The flag comes first, giving the launcher 3000 ms to see it before ServiceStart wakes and kills
// the program.
void VnServService::ServiceStop() {
  launcher_.SetStop(true);
  sleeper_.SleepMs(kStopGraceMs);
  stop_event_.Set();
  log_.WriteLog("~~~~~~~~~~~~~~~~~~~~~~ServiceStop", 0);
}

void VnServService::HandleControl(ServiceControl control) {
  switch (control) {
    case ServiceControl::kStop:
      ReportServiceStatus(ServiceState::kStopPending, 0, 0);
      ServiceStop();
      launcher_.KillLaunchedPrograms(launcher_.launchedImageName());
      // Skips the report at the end, since ServiceMain may already have reported stopped.
      return;
    case ServiceControl::kConsoleBreak:
      ServiceStop();
      return;
    case ServiceControl::kResumeFromSuspend:
      PulseNamedEvent(run_folder_, "Global\\PBT_APMRESUMESUSPEND");
      break;
    case ServiceControl::kSessionChange:
      launcher_.KillLaunchedPrograms(launcher_.launchedImageName());
      break;
    case ServiceControl::kDeviceArrival:
    case ServiceControl::kDeviceRemoval:
      break;
  }
  ReportServiceStatus(current_state(), 0, 0);
}

}  // namespace qz::services
