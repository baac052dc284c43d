// Whether a supported tablet is plugged in, without opening it: a walk of the
// USB devices the kernel lists, hubs and the devices behind them included,
// and the answer of that walk kept until the kernel announces a change.
#ifndef QZ_SIGNING_TABLET_PRESENCE_SCAN_H_
#define QZ_SIGNING_TABLET_PRESENCE_SCAN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/hid/uevent.h"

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

// The answer of ScanUsbDevices kept between calls: `usb_devices` is walked
// again only after `uevents` announced a USB device added or removed, or may
// have lost an announcement. Since the kernel lists a device before it
// announces its arrival and forgets it before it announces its removal, each
// answer equals that of a fresh walk once the announcements of the changes
// before the call have arrived. Without a working uevent source every call
// walks. Safe to call from any thread.
class UsbPresence {
 public:
  UsbPresence(std::filesystem::path usb_devices, std::unique_ptr<hid::UeventSource> uevents);

  bool IsAttached();

 private:
  const std::filesystem::path usb_devices_;
  std::mutex mutex_;
  const std::unique_ptr<hid::UeventSource> uevents_;
  bool stale_ = true;
  bool attached_ = false;
};

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_PRESENCE_SCAN_H_
