// A simulated HID device on a UNIX socket, for running the signing program
// without hardware. The feeder listens on a SOCK_SEQPACKET socket; we
// connect. Each message from the feeder is one input report (id byte first).
// Each report we send is one message to the feeder: 'F' then the bytes of a
// feature report, or 'O' then the bytes of an output report.
#ifndef QZ_PLATFORM_HID_VIRTUAL_HID_H_
#define QZ_PLATFORM_HID_VIRTUAL_HID_H_

#include <string>

#include "platform/hid/hid_device.h"

namespace qz::hid {

inline constexpr char kVirtualFeatureReport = 'F';
inline constexpr char kVirtualOutputReport = 'O';

// Enumerates exactly one interface, the socket, which opens as a device with
// the given attributes.
class VirtualHidBackend final : public HidBackend {
 public:
  VirtualHidBackend(HidAttributes attributes, std::string socket_path);

  std::vector<HidInterface> Enumerate() override;
  std::unique_ptr<HidDevice> Open(const HidInterface& item, int* error) override;

 private:
  HidAttributes attributes_;
  std::string socket_path_;
};

}  // namespace qz::hid

#endif  // QZ_PLATFORM_HID_VIRTUAL_HID_H_
