// Finding scanners and the device record behind a device handle. A
// ScannerBus counts and opens scanners on both transports; the system bus
// looks at the machine's USB devices, or at the virtual scanner when
// LUMFPSCAN_VIRTUAL names an image folder.
#ifndef QZ_FPSCAN_DEVICE_SCANNER_BUS_H_
#define QZ_FPSCAN_DEVICE_SCANNER_BUS_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "fpscan/device/transport.h"

namespace qz::fpscan {

class ScannerBus {
 public:
  virtual ~ScannerBus() = default;

  // Scanners behind the vendor interface, 0..127.
  virtual int CountVendorDevices() = 0;
  // Mass-storage devices that identify as the scanner, each removable drive
  // counted once as a drive and once as a disk.
  virtual int CountMassStorageDevices() = 0;
  // The scanner with that number on the transport, or nullptr.
  virtual std::unique_ptr<ScanTransport> OpenVendorDevice(int index) = 0;
  virtual std::unique_ptr<ScanTransport> OpenMassStorageDevice(int index) = 0;
};

// `ScanDevice`: an open scanner. `lost` is set once when a capture gave the
// device up; the transport then is no longer used.
struct ScanDevice {
  TransportKind kind = TransportKind::kVendor;
  int32_t packet_size = 64;
  std::unique_ptr<ScanTransport> transport;
  std::atomic<bool> lost{false};
};

inline constexpr int32_t kPacketSize = 64;

// Opens scanner `index` on the transport `kind` (0 vendor, 2 mass storage);
// nullptr for another kind, a negative index or no such scanner.
std::unique_ptr<ScanDevice> OpenScanDevice(ScannerBus& bus, int kind, int index);

// The bus of this machine; see the file comment. Process-wide, thread-safe.
ScannerBus& SystemScannerBus();

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_SCANNER_BUS_H_
