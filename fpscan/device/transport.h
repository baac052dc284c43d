// The one narrow interface through which the packet layer reaches a scanner,
// whichever way it is attached: the maker's vendor USB interface (two bulk
// pipes) or a USB mass-storage device spoken to with SCSI pass-through.
#ifndef QZ_FPSCAN_DEVICE_TRANSPORT_H_
#define QZ_FPSCAN_DEVICE_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::fpscan {

enum class TransportKind : int32_t { kVendor = 0, kMassStorage = 2 };

// Transfers return 0 on success and a transport-specific non-zero code on
// failure. No transfer reports success for fewer bytes than it promises.
class ScanTransport {
 public:
  virtual ~ScanTransport() = default;

  virtual TransportKind kind() const = 0;

  // Sends a whole packet; `wait_ms` bounds the transfer where the transport
  // takes a wait.
  virtual int WritePacket(std::span<const uint8_t> packet, int wait_ms) = 0;

  // Reads one reply of at most buffer.size() bytes; `*received` is what
  // arrived (a reply may be shorter than the buffer).
  virtual int ReadReply(std::span<uint8_t> buffer, int wait_ms, size_t* received) = 0;

  // Reads exactly buffer.size() bytes of unframed data; fewer is a failure.
  virtual int ReadData(std::span<uint8_t> buffer, int wait_ms) = 0;

  // Reads an image of buffer.size() bytes in two halves; a short half is a
  // failure.
  virtual int ReadImage(std::span<uint8_t> buffer) = 0;
};

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_TRANSPORT_H_
