/*
 * Presents one simulated scanner as a device on a single kind of transport: the matching count is
 * 1 and the other 0. Opening wraps the shared scanner in a new transport, so its state carries
 * over from one open to the next.
 */
#include "fpscan/device/virtual_scanner_bus.h"

#include "fpscan/device/scsi_transport.h"
#include "fpscan/device/vendor_transport.h"

namespace qz::fpscan {

int VirtualScannerBus::CountVendorDevices() { return Present(TransportKind::kVendor) ? 1 : 0; }

int VirtualScannerBus::CountMassStorageDevices() { return Present(TransportKind::kMassStorage) ? 1 : 0; }

std::unique_ptr<ScanTransport> VirtualScannerBus::OpenVendorDevice(int index) {
  // Only index 0 exists, and a null result means there is no such device.
  if (!Present(TransportKind::kVendor) || index != 0) return nullptr;
  return std::make_unique<VendorTransport>(std::make_unique<SimulatedUsbLink>(scanner_));
}

std::unique_ptr<ScanTransport> VirtualScannerBus::OpenMassStorageDevice(int index) {
  if (!Present(TransportKind::kMassStorage) || index != 0) return nullptr;
  return std::make_unique<ScsiTransport>(std::make_unique<SimulatedSgIoPort>(scanner_));
}

}  // namespace qz::fpscan
