// Kernel uevents: the messages the kernel multicasts when a device is added,
// removed or changes, read without blocking from a netlink socket, and the
// reading of one message's fields.
#ifndef QZ_PLATFORM_HID_UEVENT_H_
#define QZ_PLATFORM_HID_UEVENT_H_

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace qz::hid {

// The fields of one message that its readers look at; they point into the
// message.
struct Uevent {
  std::string_view action;     // "add", "remove", "bind", "change", ...
  std::string_view subsystem;  // "usb", "hidraw", ...
};

// Reads a message: an "action@devpath" header, then NUL-separated KEY=value
// fields (a later field overrides an earlier one). nullopt without a header.
std::optional<Uevent> ParseUevent(std::string_view message);

// Where uevent messages come from: the kernel's socket, or a fake in tests.
class UeventSource {
 public:
  virtual ~UeventSource() = default;

  // The descriptor that turns readable when messages wait; -1 when none.
  virtual int fd() const = 0;

  // Hands every message that arrived since the last call to `on_message`,
  // oldest first, without blocking. False when some may have been lost (the
  // kernel dropped messages because nobody read them in time, or there is
  // no socket at all): a reader that keeps state must then refresh it.
  virtual bool Drain(const std::function<void(std::string_view message)>& on_message) = 0;
};

// The kernel's own messages (not udev's re-broadcasts). When the socket
// cannot be opened, the source has no descriptor and every Drain is false.
std::unique_ptr<UeventSource> OpenKernelUevents();

}  // namespace qz::hid

#endif  // QZ_PLATFORM_HID_UEVENT_H_
