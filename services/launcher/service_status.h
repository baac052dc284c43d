// What a service tells the service manager and the system log. Under systemd
// the states become sd_notify messages (READY=1 when running, STOPPING=1 when
// stopping) and event-log entries become syslog entries.
#ifndef QZ_SERVICES_LAUNCHER_SERVICE_STATUS_H_
#define QZ_SERVICES_LAUNCHER_SERVICE_STATUS_H_

#include <cstdint>
#include <string_view>

namespace qz::services {

// The service states, numbered as the service programs log them.
enum class ServiceState : int32_t { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };

class StatusReporter {
 public:
  virtual ~StatusReporter() = default;
  // Reports `state`; `exit_code` is the error the service ends with (stopped
  // only), `wait_hint_ms` how long the pending state may last. True on success.
  virtual bool Report(ServiceState state, int32_t exit_code, int32_t wait_hint_ms) = 0;
};

class SystemdStatusReporter final : public StatusReporter {
 public:
  bool Report(ServiceState state, int32_t exit_code, int32_t wait_hint_ms) override;
};

enum class EventSeverity { kError, kWarning, kInformation };

class EventLog {
 public:
  virtual ~EventLog() = default;
  // One entry of `severity` holding `text`.
  virtual void Write(EventSeverity severity, std::string_view text) = 0;
};

// The system log, under the identity "QZHTTPServ".
class SyslogEventLog final : public EventLog {
 public:
  void Write(EventSeverity severity, std::string_view text) override;
};

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_SERVICE_STATUS_H_
