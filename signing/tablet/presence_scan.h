// Whether a supported tablet is plugged in, without opening it: a walk of the
// USB devices the kernel lists, hubs and the devices behind them included,
// and the answer of that walk kept until the kernel announces a change, for a
// second at most.
#ifndef QZ_SIGNING_TABLET_PRESENCE_SCAN_H_
#define QZ_SIGNING_TABLET_PRESENCE_SCAN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/clock.h"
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
// Fills `ids` and returns true when a supported tablet was seen; `*devices`,
// when given, gets the number of devices walked.
bool ScanUsbDevices(const std::filesystem::path& usb_devices, AttachedUsbIds* ids, size_t* devices = nullptr);

// The answer of ScanUsbDevices kept between calls: `usb_devices` is walked
// again after `uevents` announced a USB device added or removed, or lost an
// announcement, and in any case once the last walk is kAnswerLifetimeMs old
// on `clock`. Since the kernel lists a device before it announces its arrival
// and forgets it before it announces its removal, each answer equals that of
// a fresh walk once the announcements of the changes before the call have
// arrived. Where they never arrive (a socket that opens but hears nothing, as
// in a network namespace other than the first, or no socket at all), a change
// shows a second late at most, and the folder is walked at most once a
// second. Safe to call from any thread.
class UsbPresence {
 public:
  static constexpr int64_t kAnswerLifetimeMs = 1000;

  UsbPresence(std::filesystem::path usb_devices, std::unique_ptr<hid::UeventSource> uevents, const base::Clock& clock);

  bool IsAttached();
  // The number of USB devices the walk behind the last answer saw, for a log
  // line that says none was a supported tablet.
  size_t devices_seen();

 private:
  const std::filesystem::path usb_devices_;
  const base::Clock& clock_;
  std::mutex mutex_;
  const std::unique_ptr<hid::UeventSource> uevents_;
  bool stale_ = true;
  int64_t walked_at_ms_ = 0;
  bool attached_ = false;
  size_t devices_seen_ = 0;
};

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_PRESENCE_SCAN_H_
