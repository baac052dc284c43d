/*
 * Converts between payloads, inner packets and framed packets in buffers the caller supplies. To
 * send, MakeCommandPacket fills the inner packet and BuildPacket frames and sums it; for a reply,
 * ParseUsbReply strips the frame and CheckAck judges what is left. No state is kept between calls,
 * and the builders and the parser report failure as length 0.
 */
#include "fpscan/device/packet.h"

#include <algorithm>
#include <cstring>

namespace qz::fpscan {

size_t MakeCommandPacket(std::span<uint8_t> inner, uint8_t identifier, std::span<const uint8_t> payload) {
  const size_t n = payload.size();
  if (inner.empty() || payload.empty() || n > kMaxPacketSize || inner.size() < n + 5) return 0;
  if (identifier != kPacketCommand && identifier != kPacketData && identifier != kPacketLastData) return 0;
  inner[0] = identifier;
  inner[1] = static_cast<uint8_t>((n + 2) >> 8);
  inner[2] = static_cast<uint8_t>(n + 2);
  std::memcpy(inner.data() + 3, payload.data(), n);
  inner[n + 3] = 0;
  inner[n + 4] = 0;
  return n + 5;
}

size_t InnerPacketLength(std::span<const uint8_t> inner) {
  if (inner.size() < 3) return 0;
  return (size_t{inner[1]} << 8 | inner[2]) + 3;
}

size_t BuildPacket(uint32_t address, std::span<const uint8_t> inner, size_t inner_length, std::span<uint8_t> packet) {
  if (inner_length < 3 || inner_length > kMaxPacketSize - 4 || inner.size() < inner_length ||
      packet.size() < inner_length + 6) {
    return 0;
  }
  packet[0] = 0xEF;
  packet[1] = 0x01;
  for (int i = 0; i < 4; ++i) packet[2 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  uint16_t sum = 0;
  // The sum covers identifier, length and payload but not its own two bytes. A command with
  // payload 01 has inner bytes 01 00 03 01 00 00, so the sum is 5 and the 12-byte packet ends in
  // 00 05.
  for (size_t i = 0; i + 2 < inner_length; ++i) {
    packet[6 + i] = inner[i];
    sum = static_cast<uint16_t>(sum + inner[i]);
  }
  packet[inner_length + 4] = static_cast<uint8_t>(sum >> 8);
  packet[inner_length + 5] = static_cast<uint8_t>(sum);
  return inner_length + 6;
}

size_t ParseUsbReply(std::span<const uint8_t> raw, std::span<uint8_t> inner) {
  if (raw.size() < kPacketHeaderSize || inner.empty() || raw[0] != 0xEF || raw[1] != 0x01) return 0;
  // The length field counts the payload and the sum. Adding 3 header bytes and leaving out 2 sum
  // bytes gives field + 1: a field of 3 means 4 bytes, one of them payload.
  const size_t claimed = (size_t{raw[7]} << 8 | raw[8]) + 1;
  const size_t copied = std::min({claimed, raw.size() - 6, inner.size()});
  std::memcpy(inner.data(), raw.data() + 6, copied);
  return copied;
}

int CheckAck(uint8_t expected, std::span<const uint8_t> inner) {
  if (inner.empty() || inner[0] != expected) return -3;
  if (expected != kPacketAck) return 0;
  return inner.size() > 3 ? inner[3] : -3;
}

}  // namespace qz::fpscan
