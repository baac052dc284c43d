/*
 * Receives the kernel's device messages from a netlink socket and picks the action and subsystem
 * out of a message's text. The source opens its socket on construction and stays usable without
 * one, then offering no descriptor and reporting every drain as incomplete. Draining hands over
 * raw text; parsing it is a separate step left to the caller.
 */
#include "platform/hid/uevent.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qz::hid {
namespace {

class KernelUevents final : public UeventSource {
 public:
  KernelUevents() {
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
  ~KernelUevents() override {
    if (fd_ >= 0) ::close(fd_);
  }
  KernelUevents(const KernelUevents&) = delete;
  KernelUevents& operator=(const KernelUevents&) = delete;

  int fd() const override { return fd_; }

  bool Drain(const std::function<void(std::string_view)>& on_message) override {
    if (fd_ < 0) return false;
    bool complete = true;
    char buffer[8192];
    // The socket is non-blocking, so the loop normally ends with EAGAIN once the queue is empty.
    // Errors other than EINTR and ENOBUFS end it with false.
    for (;;) {
      sockaddr_nl sender{};
      socklen_t sender_size = sizeof sender;
      const ssize_t got =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
      if (got < 0) {
        if (errno == EINTR) continue;
        // ENOBUFS: the kernel dropped messages; the queue behind it is still read.
        if (errno == ENOBUFS) {
          // Remembered rather than returned, so that the messages still queued are delivered
          // before the caller learns of the loss.
          complete = false;
          continue;
        }
        return complete && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
      // Only the kernel (port 0) speaks for devices.
      if (sender.nl_pid != 0) continue;
      // The view points into the stack buffer, which the next receive overwrites, so the callback
      // must copy what it keeps.
      on_message(std::string_view(buffer, static_cast<size_t>(got)));
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<Uevent> ParseUevent(std::string_view message) {
  Uevent event;
  bool header = true;
  while (!message.empty()) {
    const size_t end = message.find('\0');
    const std::string_view field = message.substr(0, end);
    // The last field may lack its NUL; the whole rest is then consumed and the loop ends.
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    if (header) {  // "action@devpath"
      header = false;
      if (field.find('@') == std::string_view::npos) return std::nullopt;
      continue;
    }
    if (field.starts_with("ACTION=")) event.action = field.substr(7);
    if (field.starts_with("SUBSYSTEM=")) event.subsystem = field.substr(10);
  }
  // Still set only when the message was empty.
  if (header) return std::nullopt;
  return event;
}

std::unique_ptr<UeventSource> OpenKernelUevents() { return std::make_unique<KernelUevents>(); }

}  // namespace qz::hid
