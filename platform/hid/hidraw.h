// HID devices through the Linux hidraw driver: the interfaces are found in
// sysfs, opened as /dev/hidrawN, and described by the HIDIOCGRAWINFO and
// HIDIOCGRDESC ioctls and our report-descriptor parser.
#ifndef QZ_PLATFORM_HID_HIDRAW_H_
#define QZ_PLATFORM_HID_HIDRAW_H_

#include <filesystem>

#include "platform/hid/hid_device.h"

namespace qz::hid {

class HidrawBackend final : public HidBackend {
 public:
  // The roots are "/sys" and "/dev" outside tests.
  explicit HidrawBackend(std::filesystem::path sysfs_root = "/sys", std::filesystem::path dev_root = "/dev");

  // Every hidrawN under <sysfs>/class/hidraw, in the order of N, with the
  // vendor and product of its HID_ID line when the uevent file has one.
  std::vector<HidInterface> Enumerate() override;

  std::unique_ptr<HidDevice> Open(const HidInterface& item, int* error) override;

 private:
  std::filesystem::path sysfs_root_;
  std::filesystem::path dev_root_;
};

// Reads "HID_ID=bus:vendor:product" (hex fields) out of a uevent text;
// false when the line is missing or malformed.
bool ParseHidId(std::string_view uevent, uint16_t* vendor_id, uint16_t* product_id);

}  // namespace qz::hid

#endif  // QZ_PLATFORM_HID_HIDRAW_H_
