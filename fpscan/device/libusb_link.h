// Scanners behind the maker's vendor interface, reached with libusb-1.0:
// devices are matched by vendor and product id, the bulk endpoints are found
// by direction on the first interface, and announcements go out as vendor
// control requests.
#ifndef QZ_FPSCAN_DEVICE_LIBUSB_LINK_H_
#define QZ_FPSCAN_DEVICE_LIBUSB_LINK_H_

#include <cstdint>
#include <memory>

#include "fpscan/device/vendor_transport.h"

namespace qz::fpscan {

// The scanner's USB ids. These are placeholders that match no real device
// (0xFFFF is not an assigned vendor): set them to the scanner's own ids.
inline constexpr uint16_t kScannerVendorId = 0xFFFF;
inline constexpr uint16_t kScannerProductId = 0xFFFF;
inline constexpr int kMaxVendorDevices = 127;

// Attached scanners, 0..127 (0 when libusb cannot start).
int CountLibusbScanners();

// Opens and claims scanner `index`; nullptr when it is absent or busy.
std::unique_ptr<UsbLink> OpenLibusbScanner(int index);

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_LIBUSB_LINK_H_
