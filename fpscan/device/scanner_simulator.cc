/*
 * Plays the scanner's side of the packet protocol in memory. Receive checks a command packet and
 * prepares the whole answer in `outgoing_`; Send then hands it out piece by piece, so a command
 * has to come before its reads. The USB link and the SG_IO port are thin adapters that map their
 * transfers onto these two calls and report an empty Send as a timeout. The simulator's mutex
 * covers single calls, not a command together with its reads.
 */
#include "fpscan/device/scanner_simulator.h"

#include <algorithm>
#include <cstring>

#include "fpscan/device/packet.h"
#include "fpscan/device/raw_image.h"

namespace qz::fpscan {
namespace {

constexpr size_t kInfoBlockSize = 512;

}  // namespace

void QueuedImageSource::Push(std::vector<uint8_t> raster) {
  std::lock_guard lock(mutex_);
  images_.push_back(std::move(raster));
}

// Leaves `*raster` untouched when the queue is empty.
bool QueuedImageSource::NextImage(std::vector<uint8_t>* raster) {
  std::lock_guard lock(mutex_);
  if (images_.empty()) return false;
  *raster = std::move(images_.front());
  images_.pop_front();
  return true;
}

// An upload before the first successful capture sends this frame of 0xFF bytes.
ScannerSimulator::ScannerSimulator(std::shared_ptr<ImageSource> images)
    : images_(std::move(images)), frame_(kRawImageSize, 0xFF), reply_identifier_(kPacketAck) {}

void ScannerSimulator::Receive(std::span<const uint8_t> packet) {
  std::lock_guard lock(mutex_);
  // Happens before the checks, so even a malformed packet discards what was left of the previous
  // answer.
  outgoing_.clear();
  outgoing_pos_ = 0;
  if (packet.size() < 12 || packet[0] != 0xEF || packet[1] != 0x01 || packet[6] != kPacketCommand) return;
  // The length counts the payload and the two checksum bytes. A one-byte command has length 3 and
  // 12 bytes in all: the sum runs over bytes 6 to 9 and is compared with bytes 10 and 11, high
  // byte first.
  const size_t length = size_t{packet[7]} << 8 | packet[8];
  if (length < 3 || packet.size() < 9 + length) return;
  uint16_t sum = 0;
  for (size_t i = 6; i < 7 + length; ++i) sum = static_cast<uint16_t>(sum + packet[i]);
  if ((sum >> 8) != packet[7 + length] || (sum & 0xFF) != packet[8 + length]) return;
  const uint8_t instruction = packet[9];
  // Recorded ahead of the silent check, so ignored commands show up in instructions() too.
  instructions_.push_back(instruction);
  if (silent_) return;
  switch (instruction) {
    case kInstructionCapture: {
      uint8_t code = kNoFingerCode;
      // A scripted code takes precedence and leaves both the image source and `frame_` alone; an
      // upload after a scripted 0 repeats the earlier frame.
      if (!scripted_codes_.empty()) {
        code = scripted_codes_.front();
        scripted_codes_.pop_front();
      } else {
        std::vector<uint8_t> raster;
        // A raster of the wrong size is used up and answered as no finger.
        if (images_ && images_->NextImage(&raster) && raster.size() == kRawImageSize) {
          frame_ = std::move(raster);
          code = 0;
        }
      }
      QueueAck(code);
      break;
    }
    case kInstructionSetParam: QueueAck(0); break;
    case kInstructionReadInfo:
      outgoing_.assign(kInfoBlockSize, 0);
      outgoing_[0] = 'U';
      outgoing_[1] = '3';
      break;
    // Copied, not moved, so the same frame can be uploaded again.
    case kInstructionUpload: outgoing_ = frame_; break;
    default: QueueAck(1); break;
  }
}

// Acknowledgements are framed like any packet; the builder takes only the
// host's identifiers, so the reply's identifier goes in afterwards.
void ScannerSimulator::QueueAck(uint8_t code) {
  // Runs with `mutex_` held by Receive and must not lock it again.
  const uint8_t payload[] = {code};
  uint8_t inner[8] = {};
  const size_t n = MakeCommandPacket(inner, kPacketData, payload);
  inner[0] = reply_identifier_;
  outgoing_.assign(n + 6, 0);
  BuildPacket(kBroadcastAddress, inner, n, outgoing_);
}

size_t ScannerSimulator::Send(std::span<uint8_t> buffer) {
  std::lock_guard lock(mutex_);
  // A 512-byte information block read through a 64-byte buffer takes eight calls; the ninth
  // returns 0.
  const size_t n = std::min({buffer.size(), outgoing_.size() - outgoing_pos_, send_limit_});
  if (n > 0) std::memcpy(buffer.data(), outgoing_.data() + outgoing_pos_, n);
  outgoing_pos_ += n;
  return n;
}

std::string ScannerSimulator::identity() const {
  std::lock_guard lock(mutex_);
  return identity_;
}

void ScannerSimulator::ScriptCaptureCodes(std::deque<uint8_t> codes) {
  std::lock_guard lock(mutex_);
  scripted_codes_ = std::move(codes);
}

void ScannerSimulator::set_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void ScannerSimulator::set_reply_identifier(uint8_t identifier) {
  std::lock_guard lock(mutex_);
  reply_identifier_ = identifier;
}

void ScannerSimulator::set_send_limit(size_t bytes) {
  std::lock_guard lock(mutex_);
  send_limit_ = bytes;
}

void ScannerSimulator::set_identity(std::string identity) {
  std::lock_guard lock(mutex_);
  identity_ = std::move(identity);
}

std::vector<uint8_t> ScannerSimulator::instructions() const {
  std::lock_guard lock(mutex_);
  return instructions_;
}

int SimulatedUsbLink::VendorControlOut(uint8_t request, std::span<const uint8_t> data, unsigned timeout_ms) {
  // Logged before the refusal, so refused announcements are recorded as well.
  log_->announcements.push_back({request, std::vector<uint8_t>(data.begin(), data.end()), timeout_ms});
  return log_->refuse_announcements ? -1 : 0;
}

int SimulatedUsbLink::BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned) {
  *transferred = 0;
  if (length < 0) return -1;
  if (endpoint == bulk_out_endpoint()) {
    // Receive reports no result, so a dropped packet still counts as fully transferred.
    scanner_->Receive(std::span<const uint8_t>(data, static_cast<size_t>(length)));
    *transferred = length;
    return 0;
  }
  if (endpoint != bulk_in_endpoint()) return -1;
  log_->bulk_in_lengths.push_back(length);
  const size_t n = scanner_->Send(std::span<uint8_t>(data, static_cast<size_t>(length)));
  // Returned at once; the timeout argument is not waited for.
  if (n == 0) return kTimedOut;
  *transferred = static_cast<int>(n);
  return 0;
}

int SimulatedSgIoPort::Ioctl(sg_io_hdr_t* header) {
  if (header->interface_id != 'S' || header->cmd_len != kScsiCdbLength || header->cmdp == nullptr) return -1;
  auto* data = static_cast<uint8_t*>(header->dxferp);
  const size_t length = header->dxfer_len;
  // Success is filled in first, and the cases below change only what differs.
  header->info = SG_INFO_OK;
  header->status = 0;
  header->host_status = 0;
  header->driver_status = 0;
  header->resid = 0;
  switch (header->cmdp[0]) {
    case kScsiIdentify: {
      if (header->dxfer_direction != SG_DXFER_FROM_DEV) return -1;
      const std::string id = scanner_->identity();
      const size_t n = std::min(length, id.size());
      std::memcpy(data, id.data(), n);
      // The shortfall: a two-byte identity read into 36 bytes leaves 34.
      header->resid = static_cast<int>(length - n);
      return 0;
    }
    case kScsiWritePacket:
      if (header->dxfer_direction != SG_DXFER_TO_DEV) return -1;
      scanner_->Receive(std::span<const uint8_t>(data, length));
      return 0;
    case kScsiRead: {
      if (header->dxfer_direction != SG_DXFER_FROM_DEV) return -1;
      const size_t n = scanner_->Send(std::span<uint8_t>(data, length));
      // The call itself succeeds here; the timeout shows only in the header's status fields.
      if (n == 0) {
        header->host_status = 0x03;  // the command timed out
        header->info = SG_INFO_CHECK;
        return 0;
      }
      header->resid = static_cast<int>(length - n);
      return 0;
    }
    default: return -1;
  }
}

}  // namespace qz::fpscan
