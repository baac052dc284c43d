// The VnServ service work: reports its states, starts the session launcher
// when the console is there, waits for the stop, and ends the started
// program on stop and on every console session change.
#ifndef QZ_SERVICES_VNSERV_VNSERV_SERVICE_H_
#define QZ_SERVICES_VNSERV_VNSERV_SERVICE_H_

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/event.h"
#include "services/launcher/launcher.h"
#include "services/launcher/service_host.h"
#include "services/launcher/service_log.h"
#include "services/launcher/service_status.h"

namespace qz::services {

class VnServService {
 public:
  // `debug` marks a run from a terminal: no state is reported. Pulsed events
  // live in `run_folder`.
  VnServService(Launcher& launcher, ServiceLog& log, StatusReporter& status, base::Sleeper& sleeper,
                std::filesystem::path run_folder, bool debug);
  ~VnServService();

  // The service's main procedure: reports start pending, runs ServiceStart,
  // then reports stopped. Returns when the service has stopped.
  void ServiceMain();

  // Starts the launcher (when the console is there) and blocks until
  // ServiceStop; then ends the started program and waits for the launcher.
  void ServiceStart();

  // Sets the launcher's stop flag, waits 3000 ms and releases ServiceStart.
  void ServiceStop();

  // The control handler: what the service does for each control the system sends.
  void HandleControl(ServiceControl control);

  // Reports `state` unless in a debug run (then only remembered); true on success.
  bool ReportServiceStatus(ServiceState state, int32_t exit_code, int32_t wait_hint_ms);

  ServiceState current_state() const { return state_.load(); }

 private:
  Launcher& launcher_;
  ServiceLog& log_;
  StatusReporter& status_;
  base::Sleeper& sleeper_;
  const std::filesystem::path run_folder_;
  const bool debug_;
  std::atomic<ServiceState> state_{ServiceState::kStopped};
  base::ManualResetEvent stop_event_;
  std::mutex thread_mutex_;
  std::thread launcher_thread_;  // guarded by thread_mutex_
};

}  // namespace qz::services

#endif  // QZ_SERVICES_VNSERV_VNSERV_SERVICE_H_
