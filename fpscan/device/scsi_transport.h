// The mass-storage transport: the scanner's packets travel in vendor SCSI
// commands (10-byte CDBs) sent with the SG_IO pass-through. SgIoPort is the
// seam to the kernel: an open block device for real scanners, the simulator
// for tests and the virtual scanner.
#ifndef QZ_FPSCAN_DEVICE_SCSI_TRANSPORT_H_
#define QZ_FPSCAN_DEVICE_SCSI_TRANSPORT_H_

#include <scsi/sg.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fpscan/device/transport.h"

namespace qz::fpscan {

inline constexpr uint8_t kScsiIdentify = 0x87;
inline constexpr uint8_t kScsiWritePacket = 0x86;
inline constexpr uint8_t kScsiRead = 0x85;
inline constexpr int kScsiCdbLength = 10;
inline constexpr int kScsiSenseLength = 32;
// Every request may take at least this long (milliseconds).
inline constexpr int kScsiMinTimeoutMs = 2000;
inline constexpr int kScsiImageWaitMs = 2000;
inline constexpr int kScsiFailed = 1;

class SgIoPort {
 public:
  virtual ~SgIoPort() = default;
  // Runs one SG_IO request; the result and `header`'s status fields as the
  // kernel's ioctl gives them.
  virtual int Ioctl(sg_io_hdr_t* header) = 0;
};

// An open block device node.
class FileSgIoPort final : public SgIoPort {
 public:
  // Opens `path` for reading and writing; nullptr when it cannot be opened.
  static std::unique_ptr<FileSgIoPort> Open(const std::string& path);
  ~FileSgIoPort() override;
  int Ioctl(sg_io_hdr_t* header) override;

 private:
  explicit FileSgIoPort(int fd) : fd_(fd) {}
  int fd_;
};

// One vendor SCSI command over `port`: `opcode` in CDB byte 0, data of
// buffer.size() bytes in the given direction, a time-out of `wait_ms` but at
// least kScsiMinTimeoutMs. 0 with `*transferred` = length - residue, or
// kScsiFailed when the request was refused or did not complete.
int RunScsiCommand(SgIoPort& port, uint8_t opcode, bool device_to_host, std::span<uint8_t> buffer, int wait_ms,
                   size_t* transferred);

// 0 when the device answers the identify command with "U3", 1 when not.
int IdentifyScanner(SgIoPort& port);

class ScsiTransport final : public ScanTransport {
 public:
  explicit ScsiTransport(std::unique_ptr<SgIoPort> port) : port_(std::move(port)) {}

  TransportKind kind() const override { return TransportKind::kMassStorage; }
  int WritePacket(std::span<const uint8_t> packet, int wait_ms) override;
  int ReadReply(std::span<uint8_t> buffer, int wait_ms, size_t* received) override;
  int ReadData(std::span<uint8_t> buffer, int wait_ms) override;
  int ReadImage(std::span<uint8_t> buffer) override;

 private:
  std::unique_ptr<SgIoPort> port_;
};

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_SCSI_TRANSPORT_H_
