/*
 * Moves packets, replies and images over a USB link in two steps: Announce tells the scanner the
 * direction and length, then PipeRead or PipeWrite moves the bytes. A failed announcement ends the
 * transfer before a pipe is touched. No lock is held between the steps, so callers must keep
 * transfers on one link from overlapping. PipeRead may succeed with fewer bytes than asked;
 * ReadReply passes that count on, while ReadData and ReadImage turn it into a failure.
 */
#include "fpscan/device/vendor_transport.h"

#include <algorithm>
#include <vector>

#include "base/clock.h"

namespace qz::fpscan {
namespace {

constexpr size_t kMaxPipeTransfer = 65536;
constexpr int kPipeReadAttempts = 12;
constexpr int64_t kPipeWriteRetryMs = 100;

}  // namespace

// The length goes in low byte first: 300, or 0x012C, gives block[2] = 0x2C and block[3] = 0x01.
// Bytes not set here stay zero.
std::array<uint8_t, kAnnounceBlockSize> MakeAnnounceBlock(bool device_to_host, size_t length) {
  std::array<uint8_t, kAnnounceBlockSize> block{};
  block[0] = device_to_host ? 1 : 0;
  block[2] = static_cast<uint8_t>(length);
  block[3] = static_cast<uint8_t>(length >> 8);
  block[6] = 2;
  block[8] = 1;
  return block;
}

VendorTransport::VendorTransport(std::unique_ptr<UsbLink> link) : link_(std::move(link)) {}

int VendorTransport::Announce(bool device_to_host, size_t length, int wait_ms) {
  const auto block = MakeAnnounceBlock(device_to_host, length);
  // Taking the larger value also keeps a negative wait from becoming a huge unsigned timeout.
  const unsigned timeout = static_cast<unsigned>(std::max(wait_ms, kAnnounceTimeoutFloorMs));
  return link_->VendorControlOut(kAnnounceRequest, block, timeout) == 0 ? 0 : kAnnounceFailed;
}

int VendorTransport::PipeRead(std::span<uint8_t> buffer, size_t* received) {
  *received = 0;
  const uint8_t endpoint = link_->bulk_in_endpoint();
  if (endpoint == 0) return kPipeInvalidHandle;
  // The upper bound also keeps the size within int for the cast below.
  if (buffer.empty() || buffer.size() > kMaxPipeTransfer) return kPipeBadCount;
  for (int attempt = 0; attempt < kPipeReadAttempts; ++attempt) {
    int transferred = 0;
    const int rc =
        link_->BulkTransfer(endpoint, buffer.data(), static_cast<int>(buffer.size()), &transferred, kBulkTimeoutMs);
    // A zero code ends the loop even when fewer bytes arrived; the caller must compare the count.
    if (rc == 0) {
      *received = static_cast<size_t>(std::clamp(transferred, 0, static_cast<int>(buffer.size())));
      return 0;
    }
    // Other errors are tried again into the start of the same buffer.
    if (rc == UsbLink::kTimedOut) break;
  }
  return kPipeReadFailed;
}

int VendorTransport::PipeWrite(std::span<const uint8_t> buffer) {
  const uint8_t endpoint = link_->bulk_out_endpoint();
  if (endpoint == 0) return kPipeInvalidHandle;
  if (buffer.empty() || buffer.size() > kMaxPipeTransfer) return kPipeBadCount;
  // BulkTransfer takes a non-const pointer for both directions, so the caller's read-only bytes
  // are copied.
  std::vector<uint8_t> copy(buffer.begin(), buffer.end());
  const int length = static_cast<int>(copy.size());
  // The retry time runs from the first failure, not from the call, so even a transfer that failed
  // after the full 2000 ms gets a second attempt.
  int64_t retry_start = -1;
  for (;;) {
    int transferred = 0;
    // A partial transfer counts as a failure, and the retry sends the whole buffer again from its
    // first byte.
    if (link_->BulkTransfer(endpoint, copy.data(), length, &transferred, kBulkTimeoutMs) == 0 &&
        transferred == length) {
      return 0;
    }
    const int64_t now = base::SystemClock().NowMs();
    if (retry_start < 0) retry_start = now;
    if (now - retry_start >= kPipeWriteRetryMs) return kPipeWriteFailed;
  }
}

int VendorTransport::WritePacket(std::span<const uint8_t> packet, int) {
  if (const int rc = Announce(false, packet.size(), kVendorTransferWaitMs); rc != 0) return rc;
  return PipeWrite(packet);
}

int VendorTransport::ReadReply(std::span<uint8_t> buffer, int wait_ms, size_t* received) {
  *received = 0;
  if (const int rc = Announce(true, buffer.size(), wait_ms); rc != 0) return rc;
  return PipeRead(buffer, received);
}

int VendorTransport::ReadData(std::span<uint8_t> buffer, int wait_ms) {
  size_t received = 0;
  if (const int rc = ReadReply(buffer, wait_ms, &received); rc != 0) return rc;
  return received == buffer.size() ? 0 : kPipeReadFailed;
}

int VendorTransport::ReadImage(std::span<uint8_t> buffer) {
  if (const int rc = Announce(true, buffer.size(), kVendorTransferWaitMs); rc != 0) return rc;
  // One announcement covers both halves; announcing again between them would break the pairing
  // with the scanner.
  const size_t half = buffer.size() / 2;
  size_t received = 0;
  // Any failure in the first half becomes -1, whereas the second half keeps its pipe code.
  if (PipeRead(buffer.first(half), &received) != 0 || received != half) return -1;
  const int rc = PipeRead(buffer.subspan(half, half), &received);
  if (rc != 0) return rc;
  return received == half ? 0 : kPipeReadFailed;
}

}  // namespace qz::fpscan
