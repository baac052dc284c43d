// A bus with one simulated scanner on one transport: the virtual scanner of
// LUMFPSCAN_VIRTUAL, and the fake scanner of the library's tests.
#ifndef QZ_FPSCAN_DEVICE_VIRTUAL_SCANNER_BUS_H_
#define QZ_FPSCAN_DEVICE_VIRTUAL_SCANNER_BUS_H_

#include <memory>

#include "fpscan/device/scanner_bus.h"
#include "fpscan/device/scanner_simulator.h"

namespace qz::fpscan {

class VirtualScannerBus final : public ScannerBus {
 public:
  VirtualScannerBus(std::shared_ptr<ScannerSimulator> scanner, TransportKind kind)
      : scanner_(std::move(scanner)), kind_(kind) {}

  int CountVendorDevices() override;
  int CountMassStorageDevices() override;
  std::unique_ptr<ScanTransport> OpenVendorDevice(int index) override;
  std::unique_ptr<ScanTransport> OpenMassStorageDevice(int index) override;

  ScannerSimulator& scanner() { return *scanner_; }
  // Unplugs or plugs the scanner: an unplugged one is neither counted nor opened.
  void set_attached(bool attached) { attached_ = attached; }

 private:
  bool Present(TransportKind kind) const { return attached_ && kind_ == kind; }

  std::shared_ptr<ScannerSimulator> scanner_;
  TransportKind kind_;
  std::atomic<bool> attached_{true};
};

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_VIRTUAL_SCANNER_BUS_H_
