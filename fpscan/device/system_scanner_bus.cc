// The machine's scanners: libusb for the vendor interface, sysfs and SG_IO
// for mass-storage devices; or the virtual scanner when LUMFPSCAN_VIRTUAL
// names an image folder (the virtual scanner is attached while that folder
// exists).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "fpscan/device/block_device_scan.h"
#include "fpscan/device/image_folder.h"
#include "fpscan/device/libusb_link.h"
#include "fpscan/device/scanner_bus.h"
#include "fpscan/device/scsi_transport.h"
#include "fpscan/device/vendor_transport.h"
#include "fpscan/device/virtual_scanner_bus.h"

namespace qz::fpscan {
namespace {

std::unique_ptr<SgIoPort> OpenDevNode(const std::string& name) { return FileSgIoPort::Open("/dev/" + name); }

class MachineScannerBus final : public ScannerBus {
 public:
  int CountVendorDevices() override {
    if (ScannerBus* v = Virtual()) return v->CountVendorDevices();
    return CountLibusbScanners();
  }
  int CountMassStorageDevices() override {
    if (ScannerBus* v = Virtual()) return v->CountMassStorageDevices();
    return CountIdentifiedBlockDevices(ListUsbBlockDevices("/sys"), OpenDevNode);
  }
  std::unique_ptr<ScanTransport> OpenVendorDevice(int index) override {
    if (ScannerBus* v = Virtual()) return v->OpenVendorDevice(index);
    std::unique_ptr<UsbLink> link = OpenLibusbScanner(index);
    if (link == nullptr) return nullptr;
    return std::make_unique<VendorTransport>(std::move(link));
  }
  std::unique_ptr<ScanTransport> OpenMassStorageDevice(int index) override {
    if (ScannerBus* v = Virtual()) return v->OpenMassStorageDevice(index);
    std::unique_ptr<SgIoPort> port = OpenIdentifiedBlockDevice(ListUsbBlockDevices("/sys"), OpenDevNode, index);
    if (port == nullptr) return nullptr;
    return std::make_unique<ScsiTransport>(std::move(port));
  }

 private:
  // The virtual scanner of the folder LUMFPSCAN_VIRTUAL names, one per folder
  // for the life of the process, so it hands out the folder's images in turn.
  ScannerBus* Virtual() {
    const char* folder = std::getenv("LUMFPSCAN_VIRTUAL");
    if (folder == nullptr || *folder == '\0') return nullptr;
    std::lock_guard lock(mutex_);
    auto& bus = virtual_buses_[folder];
    if (bus == nullptr) {
      auto scanner = std::make_shared<ScannerSimulator>(std::make_shared<FolderImageSource>(folder));
      bus = std::make_unique<VirtualScannerBus>(std::move(scanner), TransportKind::kMassStorage);
    }
    std::error_code ec;
    bus->set_attached(std::filesystem::is_directory(folder, ec));
    return bus.get();
  }

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<VirtualScannerBus>> virtual_buses_;
};

}  // namespace

ScannerBus& SystemScannerBus() {
  static MachineScannerBus bus;
  return bus;
}

}  // namespace qz::fpscan
