/*
 * Builds command packets, sends them over a ScanDevice's transport and reads what comes back.
 * Capture and parameter commands go through AckedCommand, which expects a framed acknowledgement;
 * the information block and the image follow their command as raw data, read straight from the
 * transport. A timed CaptureLoop repeats the capture command until the scanner answers 0, then
 * uploads. Each reply must be read before the next command is sent.
 */
#include "fpscan/device/scanner_protocol.h"

#include <algorithm>
#include <array>
#include <vector>

#include "fpscan/device/packet.h"
#include "fpscan/device/raw_image.h"

namespace qz::fpscan {
namespace {

constexpr size_t kRawReplyCapacity = 1024;
constexpr int kTransportWaitFloorMs = 2000;

// Asked again before each transfer, since `lost` can be set between two of them. The pointer stays
// owned by `device`.
ScanTransport* LiveTransport(ScanDevice* device) {
  if (device == nullptr || device->lost.load() || device->transport == nullptr) return nullptr;
  return device->transport.get();
}

// Sends a command with `payload` and reads its acknowledgement.
int AckedCommand(ScanDevice* device, uint32_t address, std::span<const uint8_t> payload, int wait) {
  std::array<uint8_t, kMaxPacketSize> inner{};
  std::array<uint8_t, kMaxPacketSize> reply{};
  const size_t n = MakeCommandPacket(inner, kPacketCommand, payload);
  if (iSendData(device, address, std::span(inner).first(n)) == 0) return -1;
  size_t parsed = 0;
  if (iGetData(device, reply, kReplyReadSize, wait, &parsed) == 0) return -2;
  return CheckAck(kPacketAck, std::span(reply).first(parsed));
}

// Only sends: the answer is raw data without an acknowledgement, and the caller must read it next.
// The instruction takes the first of 8 payload bytes, which leaves room for at most 7 in `params`.
int SendUploadCommand(ScanDevice* device, uint32_t address, uint8_t instruction, std::span<const uint8_t> params) {
  std::array<uint8_t, kMaxPacketSize> inner{};
  std::array<uint8_t, 8> payload{instruction};
  std::copy(params.begin(), params.end(), payload.begin() + 1);
  const size_t n = MakeCommandPacket(inner, kPacketCommand, std::span(payload).first(params.size() + 1));
  return iSendData(device, address, std::span(inner).first(n)) == 0 ? -1 : 0;
}

}  // namespace

int iSendData(ScanDevice* device, uint32_t address, std::span<const uint8_t> inner) {
  const size_t n = InnerPacketLength(inner);
  if (n == 0 || n > kMaxPacketSize || n > inner.size()) return 0;
  std::array<uint8_t, kMaxPacketSize + 6> packet{};
  const size_t length = BuildPacket(address, inner, n, packet);
  if (length == 0 || length > kMaxPacketSize) return 0;
  ScanTransport* transport = LiveTransport(device);
  if (transport == nullptr) return 0;
  return transport->WritePacket(std::span(packet).first(length), kDataWaitMs) == 0 ? 1 : 0;
}

int iGetData(ScanDevice* device, std::span<uint8_t> reply, size_t count, int wait, size_t* parsed) {
  ScanTransport* transport = LiveTransport(device);
  if (transport == nullptr || count == 0 || count > kRawReplyCapacity) return 0;
  // kCaptureReplyWait is a marker, not a duration. It becomes 1 before the zero test below, so a
  // capture poll is not raised to 2000 ms on the vendor transport.
  if (wait == kCaptureReplyWait) wait = 1;
  if (transport->kind() == TransportKind::kVendor && wait == 0) wait = kTransportWaitFloorMs;
  std::array<uint8_t, kRawReplyCapacity> raw{};
  size_t received = 0;
  if (transport->ReadReply(std::span(raw).first(count), wait, &received) != 0) return 0;
  const size_t n = ParseUsbReply(std::span(raw).first(received), reply);
  if (parsed != nullptr) *parsed = n;
  return n != 0 ? 1 : 0;
}

int CaptureCommand(ScanDevice* device, uint32_t address) {
  const uint8_t payload[] = {0x01};
  return AckedCommand(device, address, payload, kCaptureReplyWait);
}

int SendParamCommand(ScanDevice* device, uint32_t address, int parameter, int value) {
  if (parameter < 1 || parameter > 3 || value < 0) return -4;
  // High byte first: a value of 300 goes out as 0x01, 0x2C.
  const uint8_t payload[] = {0x07, static_cast<uint8_t>(parameter), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value)};
  return AckedCommand(device, address, payload, kParamReplyWaitMs);
}

int ReadInfoBlock(ScanDevice* device, uint32_t address, int parameter, std::span<uint8_t> block, size_t* length) {
  if (parameter < 1 || parameter > 3 || block.size() < kInfoBlockSize || length == nullptr) return -4;
  const uint8_t params[] = {static_cast<uint8_t>(parameter)};
  // `*length` is set once the command is out, even if the read then fails, so only the result
  // tells success.
  if (SendUploadCommand(device, address, 0x08, params) != 0) return -1;
  *length = kInfoBlockSize;
  ScanTransport* transport = LiveTransport(device);
  if (transport == nullptr) return -1;
  return transport->ReadData(block.first(kInfoBlockSize), kDataWaitMs);
}

int UploadImage(ScanDevice* device, uint32_t address, std::span<uint8_t> image, size_t* length) {
  if (image.size() < kRawImageSize || length == nullptr) return -1;
  if (SendUploadCommand(device, address, 0x0A, {}) != 0) return -1;
  *length = kRawImageSize;
  ScanTransport* transport = LiveTransport(device);
  if (transport == nullptr) return -1;
  return transport->ReadImage(image.first(kRawImageSize));
}

int CaptureLoop(ScanDevice* device, int32_t timeout, std::span<uint8_t> image, const CaptureHooks& hooks) {
  if (device == nullptr) return 1;
  if (image.size() < kRawImageSize) return -900;
  // A timeout of 256 becomes 0, a single attempt; 300 becomes 44 seconds.
  const int64_t limit_s = timeout & 0xFF;
  const int64_t start = hooks.clock->NowMs();
  for (;;) {
    if (hooks.pump_messages) hooks.pump_messages();
    const int rc = CaptureCommand(device, kBroadcastAddress);
    // Negative means the exchange itself failed; a positive code came from the scanner and is
    // retried below until the limit.
    if (rc < 0 && limit_s != 0) {
      if (hooks.close_device) hooks.close_device(device);
      return 2;
    }
    if (rc != 0 && limit_s != 0) {
      // Whole seconds are compared: with a limit of 5, 5999 ms polls again and 6000 ms ends the
      // loop.
      if ((hooks.clock->NowMs() - start) / 1000 > limit_s) return -12;
      continue;
    }
    size_t length = 0;
    // With a limit, only code 0 gets here. Without one any code does, and a failed upload's 3
    // replaces it.
    if (UploadImage(device, kBroadcastAddress, image, &length) != 0) return 3;
    return rc;
  }
}

}  // namespace qz::fpscan
