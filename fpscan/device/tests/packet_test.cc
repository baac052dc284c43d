/*
 * Pins the byte layout of the scanner's packets in both directions. A command is built in two
 * steps: MakeCommandPacket makes the inner packet of identifier, length, payload and sum, and
 * BuildPacket puts the two start bytes and the four address bytes before it. ParseUsbReply goes
 * the other way, dropping those six bytes and the sum, and CheckAck then reads the result. The
 * builders report a refusal as length 0, and the parser does the same for a reply it can't use.
 */
#include "fpscan/device/packet.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "testing/mutator.h"

namespace qz::fpscan {
namespace {

// Runs both building steps as a sender would. The packet buffer has six bytes more than the inner
// one for start bytes and address, and is then cut to the length BuildPacket returns.
std::vector<uint8_t> Frame(std::vector<uint8_t> payload) {
  std::array<uint8_t, kMaxPacketSize> inner{};
  const size_t n = MakeCommandPacket(inner, kPacketCommand, payload);
  std::vector<uint8_t> packet(kMaxPacketSize + 6);
  packet.resize(BuildPacket(kBroadcastAddress, inner, n, packet));
  return packet;
}

TEST(Packet, CommandsAreFramedByteForByte) {
  struct Golden {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> packet;
  };
  // The length field counts the payload and the two sum bytes, and the sum covers identifier,
  // length and payload. For the payload 07 01 00 00 the length is 4 + 2 = 6 and the sum 01 + 00 +
  // 06 + 07 + 01 = 0x0F.
  const Golden golden[] = {
      {{0x01}, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x00, 0x05}},
      {{0x07, 0x01, 0x00, 0x00}, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x06, 0x07, 0x01, 0x00, 0x00, 0x00, 0x0F}},
      {{0x08, 0x01}, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x04, 0x08, 0x01, 0x00, 0x0E}},
      {{0x0A}, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x0A, 0x00, 0x0E}},
  };
  for (const Golden& g : golden) EXPECT_EQ(Frame(g.payload), g.packet);
}

TEST(Packet, SumWrapsAndAddressIsBigEndian) {
  std::vector<uint8_t> payload(300, 0xFF);
  std::array<uint8_t, kMaxPacketSize> inner{};
  const size_t n = MakeCommandPacket(inner, kPacketData, payload);
  // Identifier 1, length 2, payload 300 and sum 2 make 305 bytes; the six bytes in front bring the
  // packet to 311.
  ASSERT_EQ(n, 305u);
  std::array<uint8_t, kMaxPacketSize + 6> packet{};
  ASSERT_EQ(BuildPacket(0x12345678, inner, n, packet), 311u);
  EXPECT_EQ(packet[2], 0x12);
  EXPECT_EQ(packet[5], 0x78);
  // The length is 302, or 0x012E, which gives the terms 0x01 and 0x2E. The full sum 76549 exceeds
  // 16 bits and wraps to 11013, stored high byte first as 0x2B 0x05.
  const unsigned sum = (2 + 0x01 + 0x2E + 300 * 0xFF) & 0xFFFF;
  EXPECT_EQ(packet[309], sum >> 8);
  EXPECT_EQ(packet[310], sum & 0xFF);
}

TEST(Packet, MakeCommandPacketRefusesBadArguments) {
  std::array<uint8_t, 400> inner{};
  const std::vector<uint8_t> one = {1};
  EXPECT_EQ(MakeCommandPacket(inner, kPacketAck, one), 0u);
  EXPECT_EQ(MakeCommandPacket(inner, 3, one), 0u);
  EXPECT_EQ(MakeCommandPacket(inner, kPacketCommand, {}), 0u);
  EXPECT_EQ(MakeCommandPacket({}, kPacketCommand, one), 0u);
  // A two-byte payload needs 2 + 5 = 7 bytes of room, and five are offered.
  EXPECT_EQ(MakeCommandPacket(std::span(inner).first(5), kPacketCommand, std::vector<uint8_t>(2)), 0u);
  EXPECT_EQ(MakeCommandPacket(inner, kPacketLastData, std::vector<uint8_t>(351)), 0u);
  // 350 is the longest payload taken, even though the buffer has room for more.
  EXPECT_EQ(MakeCommandPacket(inner, kPacketLastData, std::vector<uint8_t>(350)), 355u);
}

TEST(Packet, BuildPacketRefusesLongInnerPackets) {
  std::array<uint8_t, 400> inner{};
  std::array<uint8_t, 400> packet{};
  // The limit lies in the inner length, since the 400-byte output would hold either packet: 346 +
  // 6 = 352 is built and 347 is refused.
  EXPECT_EQ(BuildPacket(0, inner, 346, packet), 352u);
  EXPECT_EQ(BuildPacket(0, inner, 347, packet), 0u);
  // Ten bytes need 10 + 6 = 16 in the output, one more than it has.
  EXPECT_EQ(BuildPacket(0, inner, 10, std::span(packet).first(15)), 0u);
}

TEST(ParseUsbReply, CopiesIdentifierLengthAndPayload) {
  const std::vector<uint8_t> raw = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x02, 0x00, 0x0C, 0xAA};
  std::array<uint8_t, kMaxPacketSize> inner{};
  // The length 3 covers one code byte and the two sum bytes. Identifier, length and code are
  // copied, 1 + 2 + 1 = 4 bytes, and the 0xAA past the packet's end is ignored.
  ASSERT_EQ(ParseUsbReply(raw, inner), 4u);
  EXPECT_EQ(inner[0], 0x07);
  EXPECT_EQ(inner[3], 0x02);
  EXPECT_EQ(inner[4], 0x00) << "the sum is not copied";
  EXPECT_EQ(CheckAck(kPacketAck, std::span(inner).first(4)), 2);
}

TEST(ParseUsbReply, RefusesShortOrForeignRepliesAndCutsOverlongLengths) {
  std::array<uint8_t, 16> inner{};
  const std::vector<uint8_t> header_only = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00};
  EXPECT_EQ(ParseUsbReply(header_only, inner), 0u);
  const std::vector<uint8_t> foreign = {0xEE, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00};
  EXPECT_EQ(ParseUsbReply(foreign, inner), 0u);
  const std::vector<uint8_t> claims_more = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0xFF, 0xFF, 0x00, 0x01};
  // The length field claims 65535, but after the six dropped bytes just 11 - 6 = 5 remain to copy.
  EXPECT_EQ(ParseUsbReply(claims_more, inner), 5u);
  std::vector<uint8_t> long_reply(64, 0x11);
  long_reply[0] = 0xEF;
  long_reply[1] = 0x01;
  long_reply[7] = 0x00;
  // A length of 0x3A, or 58, asks for more than the 16 bytes of the reply buffer.
  long_reply[8] = 0x3A;
  EXPECT_EQ(ParseUsbReply(long_reply, inner), inner.size()) << "never more than the reply buffer holds";
}

// The confirmation code is byte 3, so a packet of three bytes counts as no acknowledgement, like
// one with the wrong identifier. The identifier to expect is the caller's choice, which is why the
// command passes in the last check.
TEST(CheckAck, MatchesIdentifierAndReadsTheConfirmationCode) {
  const std::vector<uint8_t> ack_ok = {7, 0, 3, 0};
  const std::vector<uint8_t> ack_busy = {7, 0, 3, 9};
  const std::vector<uint8_t> command = {1, 0, 3, 0};
  const std::vector<uint8_t> no_code = {7, 0, 3};
  EXPECT_EQ(CheckAck(kPacketAck, ack_ok), 0);
  EXPECT_EQ(CheckAck(kPacketAck, ack_busy), 9);
  EXPECT_EQ(CheckAck(kPacketAck, command), -3);
  EXPECT_EQ(CheckAck(kPacketAck, no_code), -3);
  EXPECT_EQ(CheckAck(kPacketAck, {}), -3);
  EXPECT_EQ(CheckAck(kPacketCommand, command), 0);
}

TEST(ParseUsbReply, HostileRepliesStayInBounds) {
  testing::Mutator mutator(5);
  const std::vector<uint8_t> sample = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A};
  for (int i = 0; i < 2000; ++i) {
    const std::vector<uint8_t> raw = mutator.Mutate(sample);
    std::vector<uint8_t> inner(8);
    const size_t n = ParseUsbReply(raw, inner);
    ASSERT_LE(n, inner.size());
    if (n > 0) {
      // This must come before the next check: raw.size() - 6 is unsigned and would wrap to a huge
      // number for a reply under six bytes, letting that check pass.
      ASSERT_GE(raw.size(), kPacketHeaderSize);
      ASSERT_LE(n, raw.size() - 6);
    }
    // The code returned doesn't matter here; the call only has to cope with each length the parser
    // yields, 0 included.
    CheckAck(kPacketAck, std::span(inner).first(n));
  }
}

}  // namespace
}  // namespace qz::fpscan
