// The narrow interface through which the tablet driver reaches a HID device,
// whatever carries it: hidraw for real devices, a UNIX socket for the
// virtual tablet, a scripted fake in tests. Reports use Windows' layout
// everywhere: the report id byte first, 0 when the device numbers none.
#ifndef QZ_PLATFORM_HID_HID_DEVICE_H_
#define QZ_PLATFORM_HID_HID_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qz::hid {

// What an open device says about itself.
struct HidAttributes {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t usage_page = 0;  // of the top-level collection
  uint16_t usage = 0;
  uint32_t input_report_length = 0;  // with the id byte, as Windows counts it
};

enum class ReadStatus {
  kReport,   // a report was read
  kStopped,  // StopReading() was called
  kFailed,   // the device failed or went away; `error` holds the errno
};

struct ReadResult {
  ReadStatus status = ReadStatus::kFailed;
  size_t length = 0;  // bytes stored, id byte included (kReport only)
  int error = 0;      // kFailed only
};

// An open HID interface. ReadInputReport is called by one thread at a time;
// StopReading, SendFeatureReport and WriteOutputReport may be called from any
// thread, also while a read blocks.
class HidDevice {
 public:
  virtual ~HidDevice() = default;

  virtual const HidAttributes& attributes() const = 0;

  // Blocks until one input report arrives and stores it in `buffer` (a longer
  // report is cut to the buffer's size), until StopReading() is called, or
  // until the device fails.
  virtual ReadResult ReadInputReport(std::span<uint8_t> buffer) = 0;

  // Makes the current and every later ReadInputReport return kStopped.
  virtual void StopReading() = 0;

  // Sends a feature report (id byte first). False on failure, with errno set.
  // It blocks until the device took it or the transport gave up (the kernel's
  // 5 s on hidraw, 1 s on the virtual tablet).
  virtual bool SendFeatureReport(std::span<const uint8_t> report) = 0;

  // Sends an output report (id byte first), waiting at most `timeout_ms` for
  // the device to take it. False on failure or time-out, with errno set. On
  // hidraw the time bounds only the wait before the write: the kernel reports
  // the node always writable, and a report the device does not take then
  // blocks in the USB output path for up to 5 s. A caller that must not wait
  // that long writes from a thread of its own (the tablet driver's writer).
  virtual bool WriteOutputReport(std::span<const uint8_t> report, int timeout_ms) = 0;
};

// One HID interface found by enumeration, not yet opened.
struct HidInterface {
  std::string path;
  // What the system told about the device without opening it (0 when unknown).
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};

// Finds and opens HID interfaces.
class HidBackend {
 public:
  virtual ~HidBackend() = default;

  // Every HID interface present, in a stable order.
  virtual std::vector<HidInterface> Enumerate() = 0;

  // Opens `item` for reading and writing; nullptr on failure, with `*error`
  // set to the errno.
  virtual std::unique_ptr<HidDevice> Open(const HidInterface& item, int* error) = 0;
};

}  // namespace qz::hid

#endif  // QZ_PLATFORM_HID_HID_DEVICE_H_
