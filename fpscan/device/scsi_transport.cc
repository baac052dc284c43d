/*
 * Carries each scanner operation as one blocking SG_IO request. ScsiTransport's calls and
 * IdentifyScanner all go through RunScsiCommand, which builds the request on its stack, passes it
 * to the port and folds every failure into kScsiFailed. A short transfer is not a failure there,
 * only reported by size: ReadReply passes that size on, while WritePacket, ReadData and
 * IdentifyScanner insist on the full length.
 */
#include "fpscan/device/scsi_transport.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

namespace qz::fpscan {

std::unique_ptr<FileSgIoPort> FileSgIoPort::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<FileSgIoPort>(new FileSgIoPort(fd));
}

FileSgIoPort::~FileSgIoPort() { ::close(fd_); }

int FileSgIoPort::Ioctl(sg_io_hdr_t* header) { return ::ioctl(fd_, SG_IO, header); }

int RunScsiCommand(SgIoPort& port, uint8_t opcode, bool device_to_host, std::span<uint8_t> buffer, int wait_ms,
                   size_t* transferred) {
  *transferred = 0;
  std::array<uint8_t, kScsiCdbLength> cdb{};
  std::array<uint8_t, kScsiSenseLength> sense{};
  cdb[0] = opcode;
  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.dxfer_direction = device_to_host ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
  header.cmd_len = kScsiCdbLength;
  header.mx_sb_len = kScsiSenseLength;
  header.dxfer_len = static_cast<unsigned>(buffer.size());
  header.dxferp = buffer.data();
  header.cmdp = cdb.data();
  header.sbp = sense.data();
  header.timeout = static_cast<unsigned>(std::max(wait_ms, kScsiMinTimeoutMs));
  // The ioctl can succeed although the command failed, so the device, host and driver statuses
  // count as well as its return value.
  if (port.Ioctl(&header) < 0 || (header.info & SG_INFO_OK_MASK) != SG_INFO_OK || header.status != 0 ||
      header.host_status != 0 || header.driver_status != 0) {
    return kScsiFailed;
  }
  // The residue is the part not transferred: 64 bytes with residue 51 means 13 moved. A negative
  // or oversized one would make the subtraction wrap around.
  if (header.resid < 0 || static_cast<size_t>(header.resid) > buffer.size()) return kScsiFailed;
  *transferred = buffer.size() - static_cast<size_t>(header.resid);
  return 0;
}

int IdentifyScanner(SgIoPort& port) {
  std::array<uint8_t, 2> answer{};
  size_t transferred = 0;
  if (RunScsiCommand(port, kScsiIdentify, true, answer, kScsiMinTimeoutMs, &transferred) != 0) return 1;
  return transferred == 2 && answer[0] == 'U' && answer[1] == '3' ? 0 : 1;
}

int ScsiTransport::WritePacket(std::span<const uint8_t> packet, int wait_ms) {
  // The request needs a mutable buffer even for sending, and the packet is const.
  std::vector<uint8_t> copy(packet.begin(), packet.end());
  size_t transferred = 0;
  if (RunScsiCommand(*port_, kScsiWritePacket, false, copy, wait_ms, &transferred) != 0) return kScsiFailed;
  return transferred == copy.size() ? 0 : kScsiFailed;
}

int ScsiTransport::ReadReply(std::span<uint8_t> buffer, int wait_ms, size_t* received) {
  return RunScsiCommand(*port_, kScsiRead, true, buffer, wait_ms, received);
}

int ScsiTransport::ReadData(std::span<uint8_t> buffer, int wait_ms) {
  size_t received = 0;
  if (RunScsiCommand(*port_, kScsiRead, true, buffer, wait_ms, &received) != 0) return kScsiFailed;
  return received == buffer.size() ? 0 : kScsiFailed;
}

int ScsiTransport::ReadImage(std::span<uint8_t> buffer) {
  // The size must be even, or the last byte stays unread.
  const size_t half = buffer.size() / 2;
  if (ReadData(buffer.first(half), kScsiImageWaitMs) != 0) return kScsiFailed;
  return ReadData(buffer.subspan(half, half), kScsiImageWaitMs);
}

}  // namespace qz::fpscan
