// Runs a service's work and feeds it the controls the system sends: the
// service manager's stop (SIGTERM), a change of the active session on the
// console seat (sd-login), and resume from suspend (the login manager's
// PrepareForSleep signal on the system bus), and, when asked for, HID devices
// that appear or go (the kernel's uevents for hidraw). A run from a terminal
// receives only Ctrl+C, Ctrl+\ and SIGTERM, as console breaks.
#ifndef QZ_SERVICES_LAUNCHER_SERVICE_HOST_H_
#define QZ_SERVICES_LAUNCHER_SERVICE_HOST_H_

#include <functional>
#include <optional>
#include <string_view>

namespace qz::services {

enum class ServiceControl {
  kStop,               // the service manager stops the service
  kConsoleBreak,       // Ctrl+C or Ctrl+\ in a run from a terminal
  kSessionChange,      // another session (or none) became active on the console
  kResumeFromSuspend,  // the machine woke from sleep
  kDeviceArrival,      // a HID device appeared
  kDeviceRemoval,      // a HID device went away
};

struct ServiceHostOptions {
  bool console = false;        // a run from a terminal: only console breaks
  bool watch_devices = false;  // deliver kDeviceArrival and kDeviceRemoval
};

// Runs `work` on a thread of its own and, on the calling thread, hands every
// control to `on_control` until `work` returns; then joins the thread.
// False when the signal watch could not be set up (then `work` does not
// run). A missing system bus, login manager or uevent socket only disables
// the controls that come from it.
bool RunServiceHost(const std::function<void()>& work, const std::function<void(ServiceControl)>& on_control,
                    ServiceHostOptions options);

// The control a kernel uevent message stands for: the arrival or removal of
// a hidraw device, else nullopt.
std::optional<ServiceControl> HidControlFromUevent(std::string_view message);

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_SERVICE_HOST_H_
