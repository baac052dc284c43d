/*
 * Connects to a feeder's UNIX socket and presents the connection as a HID device. The backend
 * lists one interface from its own settings; opening an interface connects and hands the
 * descriptor to a device object, which closes it on destruction. Reads wait for a message or the
 * stop signal, while both kinds of writing share one routine that frames the report and limits the
 * wait.
 */
#include "platform/hid/virtual_hid.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hid/fd_wait.h"

namespace qz::hid {
namespace {

// The feature report call takes no timeout from its caller, so this one limits the wait for room
// in the socket.
constexpr int kFeatureWriteTimeoutMs = 1000;

class VirtualHidDevice final : public HidDevice {
 public:
  VirtualHidDevice(int fd, const HidAttributes& attributes) : fd_(fd), attributes_(attributes) {}
  ~VirtualHidDevice() override { close(fd_); }

  const HidAttributes& attributes() const override { return attributes_; }

  ReadResult ReadInputReport(std::span<uint8_t> buffer) override {
    for (;;) {
      int error = 0;
      WaitResult wait = WaitReadable(fd_, stop_, &error);
      if (wait == WaitResult::kStopped) return {ReadStatus::kStopped, 0, 0};
      if (wait == WaitResult::kFailed) return {ReadStatus::kFailed, 0, error};
      // Must not block, since a stop is noticed only in WaitReadable; if the message is gone after
      // all, EAGAIN leads back to that wait.
      ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return {ReadStatus::kFailed, 0, errno};
      if (n == 0) return {ReadStatus::kFailed, 0, ENODEV};  // the feeder hung up
      return {ReadStatus::kReport, static_cast<size_t>(n), 0};
    }
  }

  // Meant for another thread while ReadInputReport waits; nothing in this class lowers the signal
  // again.
  void StopReading() override { stop_.Raise(); }

  bool SendFeatureReport(std::span<const uint8_t> report) override {
    return Send(kVirtualFeatureReport, report, kFeatureWriteTimeoutMs);
  }

  bool WriteOutputReport(std::span<const uint8_t> report, int timeout_ms) override {
    return Send(kVirtualOutputReport, report, timeout_ms);
  }

 private:
  // Kind and report go out in a single send because each send on a SOCK_SEQPACKET socket is one
  // message: output report {1, 9} becomes 'O', 1, 9.
  bool Send(char kind, std::span<const uint8_t> report, int timeout_ms) {
    std::vector<uint8_t> message;
    message.reserve(report.size() + 1);
    message.push_back(static_cast<uint8_t>(kind));
    message.insert(message.end(), report.begin(), report.end());
    if (!WaitWritable(fd_, timeout_ms)) return false;
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE, and MSG_DONTWAIT
    // keeps the call from blocking beyond the timeout already spent.
    ssize_t n = send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n == static_cast<ssize_t>(message.size());
  }

  const int fd_;
  const HidAttributes attributes_;
  StopSignal stop_;
};

}  // namespace

VirtualHidBackend::VirtualHidBackend(HidAttributes attributes, std::string socket_path)
    : attributes_(attributes), socket_path_(std::move(socket_path)) {}

std::vector<HidInterface> VirtualHidBackend::Enumerate() {
  return {HidInterface{socket_path_, attributes_.vendor_id, attributes_.product_id}};
}

std::unique_ptr<HidDevice> VirtualHidBackend::Open(const HidInterface& item, int* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, which leaves room for the NUL that the
  // zeroed address supplies.
  if (item.path.empty() || item.path.size() >= sizeof address.sun_path) {
    *error = ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(address.sun_path, item.path.data(), item.path.size());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    *error = errno;
    close(fd);
    return nullptr;
  }
  // From here the device owns the descriptor; the earlier failure paths had to close it
  // themselves.
  return std::make_unique<VirtualHidDevice>(fd, attributes_);
}

}  // namespace qz::hid
