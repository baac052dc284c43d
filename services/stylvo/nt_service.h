// A small service framework: parses the command line, installs, removes,
// starts and stops the service, writes event-log entries, reports the
// service's states and runs its work under the service manager or from a
// terminal. A program derives from it and supplies Run and OnStop.
#ifndef QZ_SERVICES_STYLVO_NT_SERVICE_H_
#define QZ_SERVICES_STYLVO_NT_SERVICE_H_

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "services/launcher/service_host.h"
#include "services/launcher/service_status.h"
#include "services/launcher/service_unit.h"

namespace qz::services {

// What the framework needs of the system; tests substitute every part.
struct ServiceEnvironment {
  std::ostream* out;
  ServiceUnit* unit;
  EventLog* event_log;
  StatusReporter* status;
  base::Sleeper* sleeper;
  std::filesystem::path run_folder;  // where the pulsed events live
  // This program's own path; nullopt with the errno in self_path_error when unknown.
  std::optional<std::filesystem::path> self_path;
  int self_path_error = 0;
  bool under_service_manager = false;
  // Runs the work and delivers the controls (RunServiceHost in production).
  std::function<bool(const std::function<void()>&, const std::function<void(ServiceControl)>&, ServiceHostOptions)>
      host;
};

class CNTService {
 public:
  CNTService(std::string service_name, std::string display_name, ServiceEnvironment environment);
  virtual ~CNTService() = default;
  CNTService(const CNTService&) = delete;
  CNTService& operator=(const CNTService&) = delete;

  // The service work: returns once the service is to stop.
  virtual void Run() = 0;
  // Asks Run to return.
  virtual void OnStop() = 0;
  // A new session became active on the console.
  virtual void OnSessionChange() {}
  // A run from a terminal begins (RunDebug), with or without console messages.
  virtual void OnDebugRun(bool /*with_console*/) {}

  // Options (case matters, only the letter after '-' counts): -d and -f run
  // from a terminal at once (with and without console messages); -e stop,
  // -i install, -s start, -u uninstall (the last one named wins); -l account
  // and -p password take the rest of the argument or the next one. Without an
  // action the program runs as the service. Returns the exit code.
  int ParseArgsAndRun(int argc, const char* const argv[]);

  int RunAsService();
  int Install();
  int Uninstall();
  int StopInstalled();
  int StartInstalled();
  int RunDebug(bool with_console);

  // The service manager's side: reports start pending, runs, reports stopped.
  void ServiceMain();
  // The control handler.
  void HandleControl(ServiceControl control);
  // Pulses the device-change event for an arriving HID device.
  void OnDeviceEvent(ServiceControl device_event);

  // Reports a state (nothing in a run from a terminal); a failed report
  // becomes an event-log entry. True on success.
  bool SetStatus(ServiceState state, int32_t wait_hint_ms, int32_t service_code);
  void LogEvent(std::string_view text, EventSeverity severity);

  ServiceState current_state() const { return state_.load(); }
  const std::string& account() const { return account_; }

 protected:
  ServiceEnvironment& environment() { return environment_; }

 private:
  const std::string display_name_;
  ServiceEnvironment environment_;
  std::atomic<bool> debug_{false};
  std::atomic<ServiceState> state_{ServiceState::kStopped};
  std::string account_;
};

}  // namespace qz::services

#endif  // QZ_SERVICES_STYLVO_NT_SERVICE_H_
