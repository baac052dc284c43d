/*
 * Translates service states into sd_notify messages and event entries into syslog calls.
 */
#include "services/launcher/service_status.h"

#include <syslog.h>
#include <systemd/sd-daemon.h>

#include <string>

#include "services/launcher/service_unit.h"

namespace qz::services {

bool SystemdStatusReporter::Report(ServiceState state, int32_t exit_code, int32_t wait_hint_ms) {
  // systemd wants microseconds: a hint of 3000 ms becomes 3000000, a negative one 0. Widening
  // first matters, as hints above 2147483 ms would overflow 32 bits.
  const long long extend_us = static_cast<long long>(wait_hint_ms > 0 ? wait_hint_ms : 0) * 1000;
  int result = 0;
  switch (state) {
    case ServiceState::kStartPending:
      // The first argument 0 keeps NOTIFY_SOCKET in the environment, so later reports still reach
      // systemd.
      result = sd_notifyf(0, "STATUS=Starting\nEXTEND_TIMEOUT_USEC=%lld", extend_us);
      break;
    case ServiceState::kRunning:
      result = sd_notify(0, "READY=1\nSTATUS=Running");
      break;
    case ServiceState::kStopPending:
      result = sd_notifyf(0, "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=%lld", extend_us);
      break;
    case ServiceState::kStopped:
      result = exit_code != 0 ? sd_notifyf(0, "STATUS=Stopped\nERRNO=%d", exit_code) : sd_notify(0, "STATUS=Stopped");
      break;
  }
  // 0 means no service manager listens (a run by hand): nothing to report.
  return result >= 0;
}

void SyslogEventLog::Write(EventSeverity severity, std::string_view text) {
  const int priority = severity == EventSeverity::kError     ? LOG_ERR
                       : severity == EventSeverity::kWarning ? LOG_WARNING
                                                             : LOG_INFO;
  openlog(kServiceName, LOG_PID, LOG_DAEMON);
  // The copy supplies the terminating zero that a string_view need not have; the "%s" keeps
  // percent signs in the text from being read as formats.
  const std::string message(text);
  syslog(priority, "%s", message.c_str());
  closelog();
}

}  // namespace qz::services
