/*
 * Turns a command line into one service action and carries a service run from start to stop.
 * RunAsService gives the host two callbacks: ServiceMain, which wraps the derived class's Run in
 * status reports, and HandleControl, which reacts to controls. A stop control calls OnStop, which
 * must make Run return, because ServiceMain reports the stopped state only after that. RunDebug
 * passes Run without that wrapping and sets debug_ first, which keeps SetStatus from reporting.
 */
#include "services/stylvo/nt_service.h"

#include <cerrno>
#include <cstring>

#include "base/trace.h"
#include "services/launcher/pulsed_event.h"

namespace qz::services {
namespace {

constexpr int32_t kServiceOwnErrorCode = 1066;
constexpr int32_t kStartHintMs = 3000;
constexpr int32_t kStoppedHintMs = 100;
constexpr int64_t kStopSettleMs = 5;

}  // namespace

CNTService::CNTService(std::string service_name, std::string display_name, ServiceEnvironment environment)
    : display_name_(display_name.empty() ? std::move(service_name) : std::move(display_name)),
      environment_(std::move(environment)) {}

int CNTService::ParseArgsAndRun(int argc, const char* const argv[]) {
  int (CNTService::*action)() = &CNTService::RunAsService;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') continue;
    switch (arg[1]) {
      case 'd':
        // Returns at once: an action named earlier is dropped, and later arguments, even an
        // account, are not read.
        return RunDebug(true);
      case 'f':
        return RunDebug(false);
      case 'e':
        action = &CNTService::StopInstalled;
        break;
      case 'i':
        action = &CNTService::Install;
        break;
      case 's':
        action = &CNTService::StartInstalled;
        break;
      case 'u':
        action = &CNTService::Uninstall;
        break;
      case 'l':
      case 'p': {
        // "-lann" and "-l ann" both give "ann". The separate form advances i, so the value is not
        // read again as an option, even when it begins with '-'. With no argument left the value
        // is empty and account_ keeps what it had.
        const char* value = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : "");
        // A service under systemd needs no password: -p is accepted and dropped.
        if (arg[1] == 'l' && value[0] != '\0') account_ = value;
        break;
      }
      default:
        break;
    }
  }
  return (this->*action)();
}

int CNTService::Install() {
  std::ostream& out = *environment_.out;
  if (!environment_.self_path) {
    out << "Unable to install " << display_name_ << " - " << FormatLastError(environment_.self_path_error) << "\n";
    return 0;
  }
  // An account given as "DOMAIN\user" names the user after the backslash.
  const std::string user = account_.substr(account_.find_last_of('\\') + 1);
  // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so "ann" stays whole
  // while "CORP\ann" becomes "ann".
  if (!environment_.unit->Install(*environment_.self_path, /*start_now=*/false, user)) return 0;
  LogEvent("Service installed", EventSeverity::kInformation);
  return 1;
}

int CNTService::Uninstall() {
  return environment_.unit->Remove() ? 1 : 0;
}

int CNTService::StopInstalled() {
  return environment_.unit->Stop() ? 1 : 0;
}

int CNTService::StartInstalled() {
  return environment_.unit->Start() ? 1 : 0;
}

int CNTService::RunAsService() {
  if (!environment_.under_service_manager) {
    LogEvent(FormatLastError(ENOTCONN), EventSeverity::kError);
    return 0;
  }
  return environment_.host([this] { ServiceMain(); }, [this](ServiceControl control) { HandleControl(control); },
                           ServiceHostOptions{.console = false, .watch_devices = true})
             ? 1
             : 0;
}

int CNTService::RunDebug(bool with_console) {
  debug_.store(true);
  OnDebugRun(with_console);
  std::ostream& out = *environment_.out;
  if (with_console) out << "Debugging " << display_name_ << ".\n" << std::flush;
  environment_.host(
      [this] { Run(); },
      [this, with_console, &out](ServiceControl control) {
        // Controls other than a console break are ignored here, so a terminal run pulses no
        // events.
        if (control != ServiceControl::kConsoleBreak) return;
        if (with_console) out << "Stopping " << display_name_ << ".\n" << std::flush;
        OnStop();
      },
      ServiceHostOptions{.console = true});
  return 1;
}

void CNTService::ServiceMain() {
  // When the pending start cannot be reported, Run is skipped, but the stopped state is still
  // reported.
  if (SetStatus(ServiceState::kStartPending, kStartHintMs, 0)) Run();
  SetStatus(ServiceState::kStopped, kStoppedHintMs, 0);
}

void CNTService::HandleControl(ServiceControl control) {
  switch (control) {
    case ServiceControl::kStop:
      // Stored before OnStop, so that work woken by it already finds the stop pending in
      // current_state(). Nothing goes to the status reporter here.
      state_.store(ServiceState::kStopPending);
      OnStop();
      environment_.sleeper->SleepMs(kStopSettleMs);
      break;
    case ServiceControl::kConsoleBreak:
      OnStop();
      break;
    case ServiceControl::kDeviceArrival:
    case ServiceControl::kDeviceRemoval:
      OnDeviceEvent(control);
      break;
    case ServiceControl::kResumeFromSuspend:
      PulseNamedEvent(environment_.run_folder, "Global\\PBT_APMRESUMESUSPEND");
      break;
    case ServiceControl::kSessionChange:
      OnSessionChange();
      break;
  }
}

void CNTService::OnDeviceEvent(ServiceControl device_event) {
  if (device_event == ServiceControl::kDeviceArrival) {
    base::Trace("11111a!DBT_DEVICEARRIVAL!!\n");
    PulseNamedEvent(environment_.run_folder, "Global\\dadedezovuzaZozozadEzaDozOvivEde");
  } else if (device_event == ServiceControl::kDeviceRemoval) {
    base::Trace("11111a!DBT_DEVICEREMOVECOMPLETE!!\n");
  }
}

bool CNTService::SetStatus(ServiceState state, int32_t wait_hint_ms, int32_t service_code) {
  // A run from a terminal leaves state_ alone too, and true lets callers go on as after a
  // successful report.
  if (debug_.load()) return true;
  // Stored before the report, so current_state() shows the new state even when the report fails.
  state_.store(state);
  const bool reported =
      environment_.status->Report(state, service_code != 0 ? kServiceOwnErrorCode : 0, wait_hint_ms);
  if (!reported) LogEvent("SetServiceStatus() failed", EventSeverity::kError);
  return reported;
}

void CNTService::LogEvent(std::string_view text, EventSeverity severity) {
  environment_.event_log->Write(severity, text);
}

}  // namespace qz::services
