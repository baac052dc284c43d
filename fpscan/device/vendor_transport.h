// The vendor-driver transport: every transfer is first announced to the
// scanner (a 74-byte block as the data stage of a vendor control request) and
// then moved over the bulk-out or bulk-in pipe. UsbLink is the seam to the
// USB stack: libusb for real scanners, the simulator for tests and the
// virtual scanner.
#ifndef QZ_FPSCAN_DEVICE_VENDOR_TRANSPORT_H_
#define QZ_FPSCAN_DEVICE_VENDOR_TRANSPORT_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "fpscan/device/transport.h"

namespace qz::fpscan {

// The control request that carries a transfer announcement.
inline constexpr uint8_t kAnnounceRequest = 0x14;
inline constexpr size_t kAnnounceBlockSize = 74;
// A control transfer on a busy bus needs more than a millisecond to complete.
inline constexpr int kAnnounceTimeoutFloorMs = 50;
// How long one bulk transfer may wait for the scanner.
inline constexpr unsigned kBulkTimeoutMs = 2000;
inline constexpr int kVendorTransferWaitMs = 2000;

// Codes of PipeRead and PipeWrite, and of the announcement.
inline constexpr int kPipeInvalidHandle = 1;
inline constexpr int kPipeBadCount = 7;
inline constexpr int kPipeReadFailed = 16;
inline constexpr int kPipeWriteFailed = 4;
inline constexpr int kAnnounceFailed = -4;

class UsbLink {
 public:
  static constexpr int kTimedOut = -7;

  virtual ~UsbLink() = default;

  // Sends `data` as the data stage of a host-to-device vendor request.
  // 0 on success, negative on failure.
  virtual int VendorControlOut(uint8_t request, std::span<const uint8_t> data, unsigned timeout_ms) = 0;

  // A bulk transfer on `endpoint` (bit 7 set: device to host). 0 on success
  // with `*transferred` set, kTimedOut when the device did not answer in
  // time, another negative value on other failures.
  virtual int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeout_ms) = 0;

  // The bulk endpoints, found by direction; 0 when the device has none.
  virtual uint8_t bulk_in_endpoint() const = 0;
  virtual uint8_t bulk_out_endpoint() const = 0;
};

// The announcement block for a transfer of `length` bytes (only its low 16
// bits are announced).
std::array<uint8_t, kAnnounceBlockSize> MakeAnnounceBlock(bool device_to_host, size_t length);

class VendorTransport final : public ScanTransport {
 public:
  explicit VendorTransport(std::unique_ptr<UsbLink> link);

  TransportKind kind() const override { return TransportKind::kVendor; }
  int WritePacket(std::span<const uint8_t> packet, int wait_ms) override;
  int ReadReply(std::span<uint8_t> buffer, int wait_ms, size_t* received) override;
  int ReadData(std::span<uint8_t> buffer, int wait_ms) override;
  int ReadImage(std::span<uint8_t> buffer) override;

  // Reads buffer.size() (1..65,536) bytes from the in pipe, trying a failed
  // transfer up to 12 times; a time-out ends it at once. 0, or a kPipe code.
  int PipeRead(std::span<uint8_t> buffer, size_t* received);
  // Writes the whole buffer to the out pipe, retrying for up to 100 ms.
  int PipeWrite(std::span<const uint8_t> buffer);

 private:
  int Announce(bool device_to_host, size_t length, int wait_ms);

  std::unique_ptr<UsbLink> link_;
};

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_VENDOR_TRANSPORT_H_
