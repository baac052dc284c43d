/*
 * Checks how USB block devices are found in sysfs, and how those that identify as the scanner are
 * counted and opened by index. The listing tests read a temporary tree built by FakeSysfs. The
 * discovery tests need no tree: they pass ready-made lists and a FakeOpener, whose ports lead to
 * one of two simulators with different identities.
 */
#include "fpscan/device/block_device_scan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "fpscan/device/scanner_simulator.h"
#include "fpscan/device/tests/test_images.h"

namespace qz::fpscan {
namespace {

namespace fs = std::filesystem;

class FakeSysfs {
 public:
  // Adds a block device below `parent` (relative to devices/), linked from block/.
  void Add(const std::string& name, const std::string& parent, bool removable) {
    const fs::path dir = root() / "devices" / parent / "block" / name;
    fs::create_directories(dir);
    std::ofstream(dir / "removable") << (removable ? "1\n" : "0\n");
    fs::create_directories(root() / "block");
    // The target is relative to block/, so the link holds wherever the temporary folder lies, and
    // following it shows the bus in the device's path.
    fs::create_symlink(fs::path("..") / "devices" / parent / "block" / name, root() / "block" / name);
  }
  const fs::path& root() const { return folder_.path(); }

 private:
  testing::TempFolder folder_;
};

constexpr char kUsbHost[] = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
constexpr char kUsbHost2[] = "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0";
constexpr char kSataHost[] = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";

TEST(ListUsbBlockDevices, ListsOnlyUsbDrivesAndDisks) {
  FakeSysfs sysfs;
  sysfs.Add("sda", kSataHost, false);
  sysfs.Add("sdc", kUsbHost, true);
  sysfs.Add("sdb", kUsbHost2, false);
  sysfs.Add("sr0", kUsbHost2, true);
  // Has "usb9" in its path but must still be left out, so the path alone does not decide.
  sysfs.Add("nvme0n1", "pci0000:00/0000:00:1d.0/usb9/nvme", false);
  sysfs.Add("loop0", "virtual", false);
  const UsbBlockDevices found = ListUsbBlockDevices(sysfs.root());
  // Both lists come out sorted, though sdc was added before sdb. A removable sdc is in both, while
  // sr0 counts only as a drive.
  EXPECT_EQ(found.removable, (std::vector<std::string>{"sdc", "sr0"}));
  EXPECT_EQ(found.disks, (std::vector<std::string>{"sdb", "sdc"}));
}

TEST(ListUsbBlockDevices, MissingSysfsGivesNothing) {
  const UsbBlockDevices found = ListUsbBlockDevices("/nonexistent/sysfs");
  EXPECT_TRUE(found.removable.empty());
  EXPECT_TRUE(found.disks.empty());
}

// Opens fake ports: names in `scanners` identify as the scanner, others as
// something else; every opened name is recorded.
struct FakeOpener {
  std::set<std::string> scanners;
  std::vector<std::string> opened;
  // No image source is given, as these tests only identify the device.
  std::shared_ptr<ScannerSimulator> scanner = std::make_shared<ScannerSimulator>(nullptr);
  std::shared_ptr<ScannerSimulator> other = [] {
    auto s = std::make_shared<ScannerSimulator>(nullptr);
    s->set_identity("XX");
    return s;
  }();
  SgIoOpener AsOpener() {
    // The lambda keeps `this`, so the FakeOpener must outlive it.
    return [this](const std::string& name) -> std::unique_ptr<SgIoPort> {
      opened.push_back(name);
      return std::make_unique<SimulatedSgIoPort>(scanners.count(name) ? scanner : other);
    };
  }
};

TEST(MassStorageDiscovery, RemovableScannerCountsAsDriveAndDisk) {
  const UsbBlockDevices devices{{"sdc"}, {"sdc"}};
  FakeOpener opener;
  opener.scanners = {"sdc"};
  // One device, counted once in each list: 1 + 1.
  EXPECT_EQ(CountIdentifiedBlockDevices(devices, opener.AsOpener()), 2);
  EXPECT_NE(OpenIdentifiedBlockDevice(devices, opener.AsOpener(), 0), nullptr);
  EXPECT_EQ(OpenIdentifiedBlockDevice(devices, opener.AsOpener(), 1), nullptr)
      << "drives and disks are numbered apart, so index 1 needs a second disk";
  EXPECT_EQ(OpenIdentifiedBlockDevice(devices, opener.AsOpener(), -1), nullptr);
}

TEST(MassStorageDiscovery, NumbersOnlyDevicesThatIdentify) {
  const UsbBlockDevices devices{{}, {"sdb", "sdc", "sdd"}};
  FakeOpener opener;
  opener.scanners = {"sdb", "sdd"};
  EXPECT_EQ(CountIdentifiedBlockDevices(devices, opener.AsOpener()), 2);
  // Counting has opened all three names already, so the record starts afresh for the open.
  opener.opened.clear();
  EXPECT_NE(OpenIdentifiedBlockDevice(devices, opener.AsOpener(), 1), nullptr);
  // Index 1 means sdd, because sdc does not identify and takes no number, yet it has to be opened
  // to find that out.
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"sdb", "sdc", "sdd"}));
}

TEST(MassStorageDiscovery, DevicesThatDoNotOpenAreSkipped) {
  const UsbBlockDevices devices{{"sdb"}, {"sdb"}};
  const SgIoOpener none = [](const std::string&) { return nullptr; };
  EXPECT_EQ(CountIdentifiedBlockDevices(devices, none), 0);
  EXPECT_EQ(OpenIdentifiedBlockDevice(devices, none, 0), nullptr);
}

}  // namespace
}  // namespace qz::fpscan
