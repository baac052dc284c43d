// Whether a supported tablet is plugged in, without opening it: a walk of the
// USB devices the kernel lists, hubs and the devices behind them included.
#ifndef QZ_SIGNING_TABLET_PRESENCE_SCAN_H_
#define QZ_SIGNING_TABLET_PRESENCE_SCAN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qz::tablet {

// The unique (vendor, product) pairs of one scan, in the order first seen.
// It has room for 32; further pairs are not kept.
class AttachedUsbIds {
 public:
  static constexpr size_t kRoom = 32;

  // Adds the pair unless it is already held or the list is full.
  void Add(uint16_t vendor_id, uint16_t product_id);
  bool Contains(uint16_t vendor_id, uint16_t product_id) const;
  size_t size() const { return size_; }

 private:
  struct Pair {
    uint16_t vendor_id;
    uint16_t product_id;
  };
  std::array<Pair, kRoom> pairs_{};
  size_t size_ = 0;
};

bool IsSupportedUsbPair(uint16_t vendor_id, uint16_t product_id);

// Walks `usb_devices` (/sys/bus/usb/devices outside tests): every entry with
// readable idVendor and idProduct files (four hex digits each) is one device.
// Fills `ids` and returns true when a supported tablet was seen.
bool ScanUsbDevices(const std::filesystem::path& usb_devices, AttachedUsbIds* ids);

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_PRESENCE_SCAN_H_
