/*
 * Runs the service's work on one thread while the calling thread sits in a poll loop that turns
 * signals, login changes, resume and hidraw uevents into ServiceControl values. The loop ends when
 * the work returns and writes to an eventfd, not when a stop arrives: a stop is just handed to
 * `on_control`, which has to make the work return. Because `on_control` runs beside the work,
 * state that both touch needs synchronisation. Signals are blocked before the worker starts and
 * the old mask is restored after it is joined.
 */
#include "services/launcher/service_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid/uevent.h"

namespace qz::services {
namespace {

// Longest sleep of the poll loop; after a timeout the watches are looked at as after any event.
constexpr int kPollMs = 1000;

// The active session on the console seat, empty when there is none.
std::string ActiveConsoleSessionId() {
  // sd-login allocates the id and the caller frees it; after a failed call the pointer is still
  // null, which free accepts.
  char* session = nullptr;
  std::string id;
  if (sd_seat_get_active("seat0", &session, nullptr) >= 0 && session) id = session;
  std::free(session);
  return id;
}

// logind sends this signal twice, with true before sleep and false after waking, and just the
// false one sets the flag. "b" is read into an int, as sd-bus requires. Dispatch turns the flag
// into a control.
int OnPrepareForSleep(sd_bus_message* message, void* resumed, sd_bus_error*) {
  int going_to_sleep = 0;
  if (sd_bus_message_read(message, "b", &going_to_sleep) >= 0 && !going_to_sleep) *static_cast<bool*>(resumed) = true;
  return 0;
}

// Owns the login monitor and the bus connection; either may be null, which switches off its
// controls. The bus keeps a pointer to resumed_, so the object has to stay at one address while
// the bus is open.
class SystemWatches {
 public:
  SystemWatches() {
    // Only the seats: the active session on seat0 is recorded there. Watching
    // every category would also need the folder of the virtual-machine
    // registry, which exists only where that service has run, and fail without it.
    if (sd_login_monitor_new("seat", &monitor_) < 0) monitor_ = nullptr;
    if (sd_bus_open_system(&bus_) < 0) {
      bus_ = nullptr;
      return;
    }
    if (sd_bus_match_signal(bus_, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", OnPrepareForSleep, &resumed_) < 0) {
      // The call returns null, so bus_ then reads as absent everywhere else.
      bus_ = sd_bus_flush_close_unref(bus_);
    }
  }
  ~SystemWatches() {
    if (monitor_) sd_login_monitor_unref(monitor_);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  void AddPollFds(std::vector<pollfd>& fds) const {
    // Asked anew for each poll, since the events sd-bus waits for can change between calls.
    if (monitor_) fds.push_back({sd_login_monitor_get_fd(monitor_), static_cast<short>(sd_login_monitor_get_events(monitor_)), 0});
    if (bus_) fds.push_back({sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0});
  }

  // Called after every wake-up; delivers what changed.
  void Dispatch(const std::function<void(ServiceControl)>& on_control) {
    if (monitor_) {
      sd_login_monitor_flush(monitor_);
      const std::string now = ActiveConsoleSessionId();
      // The monitor also wakes for seat changes that leave the active session alone, so the id is
      // compared with the last one. Going from "2" to "" (nobody active) counts as a change.
      if (now != active_session_) {
        active_session_ = now;
        on_control(ServiceControl::kSessionChange);
      }
    }
    if (bus_) {
      // One call handles at most one message, so it repeats until nothing is left (0) or an error
      // comes back. Several resume signals in one pass give a single control.
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      if (resumed_) {
        resumed_ = false;
        on_control(ServiceControl::kResumeFromSuspend);
      }
    }
  }

 private:
  sd_login_monitor* monitor_ = nullptr;
  sd_bus* bus_ = nullptr;
  bool resumed_ = false;
  std::string active_session_ = ActiveConsoleSessionId();
};

}  // namespace

std::optional<ServiceControl> HidControlFromUevent(std::string_view message) {
  const auto event = hid::ParseUevent(message);
  if (!event || event->subsystem != "hidraw") return std::nullopt;
  if (event->action == "add") return ServiceControl::kDeviceArrival;
  if (event->action == "remove") return ServiceControl::kDeviceRemoval;
  return std::nullopt;
}

bool RunServiceHost(const std::function<void()>& work, const std::function<void(ServiceControl)>& on_control,
                    ServiceHostOptions options) {
  const bool console = options.console;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // In a service run SIGQUIT stays unblocked and keeps its usual effect.
  if (console) sigaddset(&signals, SIGQUIT);
  sigset_t previous;
  // Blocked before the worker starts, so every thread leaves these signals to the signalfd.
  if (pthread_sigmask(SIG_BLOCK, &signals, &previous) != 0) return false;
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  const int done_fd = eventfd(0, EFD_CLOEXEC);
  if (signal_fd < 0 || done_fd < 0) {
    if (signal_fd >= 0) ::close(signal_fd);
    if (done_fd >= 0) ::close(done_fd);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return false;
  }

  std::thread worker([&] {
    work();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(done_fd, &one, sizeof one);
  });
  {
    std::unique_ptr<SystemWatches> watches;
    if (!console) watches = std::make_unique<SystemWatches>();
    std::unique_ptr<hid::UeventSource> uevents;
    if (options.watch_devices) uevents = hid::OpenKernelUevents();
    for (;;) {
      // The loop below reads entries 0 and 1 by position, so the optional descriptors must come
      // after them.
      std::vector<pollfd> fds = {{done_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
      if (uevents && uevents->fd() >= 0) fds.push_back({uevents->fd(), POLLIN, 0});
      if (watches) watches->AddPollFds(fds);
      // A failed poll, for instance one interrupted by a signal, leaves revents unusable, so the
      // set is built again.
      if (::poll(fds.data(), fds.size(), kPollMs) < 0) continue;
      // Checked first: once the work is over, no further control is delivered.
      if (fds[0].revents & POLLIN) break;
      if (fds[1].revents & POLLIN) {
        signalfd_siginfo info;
        if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          on_control(console ? ServiceControl::kConsoleBreak : ServiceControl::kStop);
        }
      }
      if (uevents && uevents->fd() >= 0) {
        uevents->Drain([&](std::string_view message) {
          if (auto control = HidControlFromUevent(message)) on_control(*control);
        });
      }
      if (watches) watches->Dispatch(on_control);
    }
  }
  worker.join();
  ::close(signal_fd);
  ::close(done_fd);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

}  // namespace qz::services
