// The scanner's packet format: building command packets and reading the
// scanner's replies. A packet is 0xEF 0x01, a 32-bit address, an identifier,
// a length (payload + 2) and the payload, closed by a 16-bit sum; every
// multi-byte field is big-endian. The "inner packet" is the identifier, the
// length, the payload and room for the sum.
#ifndef QZ_FPSCAN_DEVICE_PACKET_H_
#define QZ_FPSCAN_DEVICE_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::fpscan {

inline constexpr size_t kMaxPacketSize = 350;
inline constexpr size_t kMaxPayloadSize = kMaxPacketSize - 11;
inline constexpr size_t kPacketHeaderSize = 9;  // 0xEF 0x01, address, identifier, length
inline constexpr uint32_t kBroadcastAddress = 0xFFFFFFFF;

inline constexpr uint8_t kPacketCommand = 1;
inline constexpr uint8_t kPacketData = 2;
inline constexpr uint8_t kPacketAck = 7;
inline constexpr uint8_t kPacketLastData = 8;

// The confirmation code of a capture while no finger lies on the sensor.
inline constexpr uint8_t kNoFingerCode = 2;

// Writes identifier, length and payload to `inner` and leaves two bytes for the
// sum. Returns the inner length (payload + 5), or 0 when `inner` is empty or
// too small, the payload is empty or longer than 350 bytes, or the identifier
// is not 1, 2 or 8.
size_t MakeCommandPacket(std::span<uint8_t> inner, uint8_t identifier, std::span<const uint8_t> payload);

// The inner length that `inner`'s length field declares: that field + 3
// (0 when `inner` is shorter than its header).
size_t InnerPacketLength(std::span<const uint8_t> inner);

// Frames `inner` (its first `inner_length` bytes, the last two of which are
// the sum's place) with the header and `address` and appends the sum into
// `packet`. Returns the packet length (inner_length + 6), or 0 when a buffer
// is missing or too small, or inner_length is outside 3..346.
size_t BuildPacket(uint32_t address, std::span<const uint8_t> inner, size_t inner_length, std::span<uint8_t> packet);

// Copies identifier, length and payload of the raw reply `raw` into `inner`:
// as many bytes as the length field claims, cut to what `raw` holds after its
// 6-byte header and to inner's size. The address and sum are not checked.
// Returns the bytes copied, or 0 when `raw` is shorter than a packet header or
// does not begin with 0xEF 0x01.
size_t ParseUsbReply(std::span<const uint8_t> raw, std::span<uint8_t> inner);

// -3 when `inner` is empty or its identifier is not `expected`; for an
// acknowledgement (7) the confirmation code, or -3 when the reply carried none;
// 0 otherwise.
int CheckAck(uint8_t expected, std::span<const uint8_t> inner);

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_PACKET_H_
