// Mass-storage discovery on Linux: the block devices in sysfs that sit on a
// USB device, in the two groups that are probed for the scanner (removable
// drives, then disks). Disks on other buses are never listed, so never opened.
#ifndef QZ_FPSCAN_DEVICE_BLOCK_DEVICE_SCAN_H_
#define QZ_FPSCAN_DEVICE_BLOCK_DEVICE_SCAN_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fpscan/device/scsi_transport.h"

namespace qz::fpscan {

struct UsbBlockDevices {
  std::vector<std::string> removable;  // removable drives and optical drives, by name
  std::vector<std::string> disks;      // SCSI disks ("sd*"), removable ones included
};

// Walks `sysfs_root`/block. A device is listed when its sysfs path runs through
// a USB device; names are sorted.
UsbBlockDevices ListUsbBlockDevices(const std::filesystem::path& sysfs_root);

// Opens the block device of that name for SG_IO; nullptr when it cannot.
using SgIoOpener = std::function<std::unique_ptr<SgIoPort>(const std::string& name)>;

// The drives, then the disks, that open and identify as the scanner.
int CountIdentifiedBlockDevices(const UsbBlockDevices& devices, const SgIoOpener& open);

// The identified device with number `index` (numbered from 0 among the drives,
// then again from 0 among the disks), or nullptr.
std::unique_ptr<SgIoPort> OpenIdentifiedBlockDevice(const UsbBlockDevices& devices, const SgIoOpener& open, int index);

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_BLOCK_DEVICE_SCAN_H_
