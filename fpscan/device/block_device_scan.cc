/*
 * Finds the scanner among USB block devices in two stages: ListUsbBlockDevices collects names from
 * sysfs without opening a device, then Walk opens each name through the caller's opener and keeps
 * those for which IdentifyScanner returns 0. Counting and opening share Walk, so both see the
 * devices in the same order. A port that is not returned is released before the next name is
 * tried.
 */
#include "fpscan/device/block_device_scan.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace qz::fpscan {
namespace {

namespace fs = std::filesystem;

bool OnUsb(const fs::path& device_link) {
  std::error_code ec;
  // Entries under block/ are links; only the resolved path shows the bus, in a component such as
  // "usb1". A path that cannot be resolved counts as not USB.
  const fs::path real = fs::canonical(device_link, ec);
  if (ec) return false;
  for (const auto& part : real) {
    if (part.string().starts_with("usb")) return true;
  }
  return false;
}

bool Removable(const fs::path& device_dir) {
  std::ifstream in(device_dir / "removable");
  char c = 0;
  return in.get(c) && c == '1';
}

// Walks the drives, then the disks, counting those that identify; stops at and
// returns the port of number `wanted` when it is not negative.
std::unique_ptr<SgIoPort> Walk(const UsbBlockDevices& devices, const SgIoOpener& open, int wanted, int* count) {
  *count = 0;
  for (const auto* group : {&devices.removable, &devices.disks}) {
    // Numbers restart per group while the count runs on. If drives {sdb} and disks {sdb, sdc} all
    // identify, the count is 3, index 0 gives sdb and index 1 gives sdc.
    int number = 0;
    for (const std::string& name : *group) {
      std::unique_ptr<SgIoPort> port = open(name);
      if (port == nullptr || IdentifyScanner(*port) != 0) continue;
      if (number == wanted) return port;
      ++number;
      ++*count;
    }
  }
  return nullptr;
}

}  // namespace

UsbBlockDevices ListUsbBlockDevices(const fs::path& sysfs_root) {
  UsbBlockDevices found;
  std::error_code ec;
  // With `ec` passed, a directory that cannot be opened yields no entries and so two empty lists.
  for (const auto& entry : fs::directory_iterator(sysfs_root / "block", ec)) {
    const std::string name = entry.path().filename().string();
    const bool disk = name.starts_with("sd");
    const bool optical = name.starts_with("sr");
    if ((!disk && !optical) || !OnUsb(entry.path())) continue;
    if (optical || Removable(entry.path())) found.removable.push_back(name);
    if (disk) found.disks.push_back(name);
  }
  // Directory order is unspecified; sorting keeps a device's number the same from one listing to
  // the next.
  std::sort(found.removable.begin(), found.removable.end());
  std::sort(found.disks.begin(), found.disks.end());
  return found;
}

int CountIdentifiedBlockDevices(const UsbBlockDevices& devices, const SgIoOpener& open) {
  int count = 0;
  // No device has number -1, so the walk runs to the end and counts them all.
  Walk(devices, open, -1, &count);
  return count;
}

std::unique_ptr<SgIoPort> OpenIdentifiedBlockDevice(const UsbBlockDevices& devices, const SgIoOpener& open,
                                                    int index) {
  if (index < 0) return nullptr;
  int count = 0;
  return Walk(devices, open, index, &count);
}

}  // namespace qz::fpscan
