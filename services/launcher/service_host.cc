#include "services/launcher/service_host.h"

#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qz::services {
namespace {

constexpr int kPollMs = 1000;

// The active session on the console seat, empty when there is none.
std::string ActiveConsoleSessionId() {
  char* session = nullptr;
  std::string id;
  if (sd_seat_get_active("seat0", &session, nullptr) >= 0 && session) id = session;
  std::free(session);
  return id;
}

int OnPrepareForSleep(sd_bus_message* message, void* resumed, sd_bus_error*) {
  int going_to_sleep = 0;
  if (sd_bus_message_read(message, "b", &going_to_sleep) >= 0 && !going_to_sleep) *static_cast<bool*>(resumed) = true;
  return 0;
}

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
      bus_ = sd_bus_flush_close_unref(bus_);
    }
  }
  ~SystemWatches() {
    if (monitor_) sd_login_monitor_unref(monitor_);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  void AddPollFds(std::vector<pollfd>& fds) const {
    if (monitor_) fds.push_back({sd_login_monitor_get_fd(monitor_), static_cast<short>(sd_login_monitor_get_events(monitor_)), 0});
    if (bus_) fds.push_back({sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0});
  }

  // Called after every wake-up; delivers what changed.
  void Dispatch(const std::function<void(ServiceControl)>& on_control) {
    if (monitor_) {
      sd_login_monitor_flush(monitor_);
      const std::string now = ActiveConsoleSessionId();
      if (now != active_session_) {
        active_session_ = now;
        on_control(ServiceControl::kSessionChange);
      }
    }
    if (bus_) {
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

// Kernel uevents (not udev's re-broadcasts), read without blocking.
class UeventSocket {
 public:
  UeventSocket() {
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd_ < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's multicast group
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~UeventSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  void Dispatch(const std::function<void(ServiceControl)>& on_control) {
    char buffer[8192];
    for (;;) {
      sockaddr_nl sender{};
      socklen_t sender_size = sizeof sender;
      const ssize_t got =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
      if (got < 0) return;
      // Only the kernel (port 0) speaks for devices.
      if (sender.nl_pid != 0) continue;
      if (auto control = HidControlFromUevent(std::string_view(buffer, static_cast<size_t>(got)))) on_control(*control);
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<ServiceControl> HidControlFromUevent(std::string_view message) {
  std::string_view action;
  std::string_view subsystem;
  bool header = true;
  while (!message.empty()) {
    const size_t end = message.find('\0');
    const std::string_view field = message.substr(0, end);
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    if (header) {  // "action@devpath"
      header = false;
      if (field.find('@') == std::string_view::npos) return std::nullopt;
      continue;
    }
    if (field.starts_with("ACTION=")) action = field.substr(7);
    if (field.starts_with("SUBSYSTEM=")) subsystem = field.substr(10);
  }
  if (subsystem != "hidraw") return std::nullopt;
  if (action == "add") return ServiceControl::kDeviceArrival;
  if (action == "remove") return ServiceControl::kDeviceRemoval;
  return std::nullopt;
}

bool RunServiceHost(const std::function<void()>& work, const std::function<void(ServiceControl)>& on_control,
                    ServiceHostOptions options) {
  const bool console = options.console;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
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
    std::unique_ptr<UeventSocket> uevents;
    if (options.watch_devices) uevents = std::make_unique<UeventSocket>();
    for (;;) {
      std::vector<pollfd> fds = {{done_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
      if (uevents && uevents->fd() >= 0) fds.push_back({uevents->fd(), POLLIN, 0});
      if (watches) watches->AddPollFds(fds);
      if (::poll(fds.data(), fds.size(), kPollMs) < 0) continue;
      if (fds[0].revents & POLLIN) break;
      if (fds[1].revents & POLLIN) {
        signalfd_siginfo info;
        if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          on_control(console ? ServiceControl::kConsoleBreak : ServiceControl::kStop);
        }
      }
      if (uevents && uevents->fd() >= 0) uevents->Dispatch(on_control);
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
