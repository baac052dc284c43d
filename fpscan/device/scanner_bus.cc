/*
 * Turns a transport number and an index into a ScanDevice that owns its opened transport.
 */
#include "fpscan/device/scanner_bus.h"

namespace qz::fpscan {

std::unique_ptr<ScanDevice> OpenScanDevice(ScannerBus& bus, int kind, int index) {
  if (index < 0) return nullptr;
  std::unique_ptr<ScanTransport> transport;
  if (kind == static_cast<int>(TransportKind::kMassStorage)) {
    transport = bus.OpenMassStorageDevice(index);
  } else if (kind == static_cast<int>(TransportKind::kVendor)) {
    transport = bus.OpenVendorDevice(index);
  }
  // An unknown `kind` opened nothing and ends here too.
  if (transport == nullptr) return nullptr;
  auto device = std::make_unique<ScanDevice>();
  // Must precede the move below, which empties `transport`.
  device->kind = transport->kind();
  device->packet_size = kPacketSize;
  device->transport = std::move(transport);
  return device;
}

}  // namespace qz::fpscan
