/*
 * Drives the scanner's command functions and the capture loop against a simulated scanner, once
 * for each of the two transports. A test queues images or scripts capture codes, calls a protocol
 * function on the opened device, and then looks at the result, the image buffer and the
 * instruction bytes the simulator recorded. Time passes only through the message pump hook, so
 * timeouts are exact and need no waiting. The simulator is shared by the bus and the fixture,
 * which lets a test change its behaviour between two calls.
 */
#include "fpscan/device/scanner_protocol.h"

#include <gtest/gtest.h>

#include <vector>

#include "fpscan/device/packet.h"
#include "fpscan/device/raw_image.h"
#include "fpscan/device/tests/test_images.h"
#include "fpscan/device/virtual_scanner_bus.h"

namespace qz::fpscan {
namespace {

// One simulated scanner opened on the transport under test; the clock moves
// 100 ms at every poll of a capture.
class ProtocolTest : public ::testing::TestWithParam<TransportKind> {
 protected:
  // The image queue is shared with the simulator, so images pushed later still reach the scanner.
  // The transport kind also serves as the number that selects the device to open.
  ProtocolTest()
      : images_(std::make_shared<QueuedImageSource>()),
        scanner_(std::make_shared<ScannerSimulator>(images_)),
        bus_(scanner_, GetParam()),
        device_(OpenScanDevice(bus_, static_cast<int>(GetParam()), 0)) {
    hooks_.clock = &clock_;
    hooks_.pump_messages = [this] {
      ++polls_;
      clock_.AdvanceMs(100);
    };
    // Marks the device lost but doesn't free it, since device_ still owns it. A test can therefore
    // go on to call the loop with a lost device.
    hooks_.close_device = [this](ScanDevice* d) {
      ++closes_;
      d->lost = true;
    };
  }

  // The order of these members matters: the scanner is built from the images, the bus from the
  // scanner and the device from the bus. Destruction runs backwards, so the device goes before its
  // bus.
  std::shared_ptr<QueuedImageSource> images_;
  std::shared_ptr<ScannerSimulator> scanner_;
  VirtualScannerBus bus_;
  std::unique_ptr<ScanDevice> device_;
  base::ManualClock clock_;
  CaptureHooks hooks_;
  int polls_ = 0;
  int closes_ = 0;
  // The filler 0x55 differs from the blank frame's 0xFF, so an image that was never written shows
  // up.
  std::vector<uint8_t> image_ = std::vector<uint8_t>(kRawImageSize, 0x55);
};

TEST_P(ProtocolTest, CommandsReachTheScannerAndReadItsAnswers) {
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(SendParamCommand(device_.get(), kBroadcastAddress, 1, 0), 0);
  std::vector<uint8_t> block(kInfoBlockSize);
  size_t length = 0;
  EXPECT_EQ(ReadInfoBlock(device_.get(), kBroadcastAddress, 1, block, &length), 0);
  EXPECT_EQ(length, kInfoBlockSize);
  EXPECT_EQ(block[0], 'U');
  EXPECT_EQ(CaptureCommand(device_.get(), kBroadcastAddress), kNoFingerCode);
  images_->Push(testing::PatternRaster(9));
  EXPECT_EQ(CaptureCommand(device_.get(), kBroadcastAddress), 0);
  EXPECT_EQ(UploadImage(device_.get(), kBroadcastAddress, image_, &length), 0);
  EXPECT_EQ(image_, testing::PatternRaster(9));
  // 0x01 appears twice because the attempt without a finger also went out to the scanner.
  EXPECT_EQ(scanner_->instructions(), (std::vector<uint8_t>{0x07, 0x08, 0x01, 0x01, 0x0A}));
}

TEST_P(ProtocolTest, BadArgumentsSendNothing) {
  std::vector<uint8_t> block(kInfoBlockSize);
  size_t length = 0;
  // Numbers 0 and 4 lie just outside the accepted parameters, and a negative value is refused even
  // for a good number. The arguments are checked before anything is sent, so the simulator records
  // no instruction.
  EXPECT_EQ(SendParamCommand(device_.get(), kBroadcastAddress, 4, 0), -4);
  EXPECT_EQ(SendParamCommand(device_.get(), kBroadcastAddress, 0, 0), -4);
  EXPECT_EQ(SendParamCommand(device_.get(), kBroadcastAddress, 1, -1), -4);
  EXPECT_EQ(ReadInfoBlock(device_.get(), kBroadcastAddress, 4, block, &length), -4);
  EXPECT_EQ(ReadInfoBlock(device_.get(), kBroadcastAddress, 1, std::span(block).first(511), &length), -4);
  EXPECT_EQ(UploadImage(device_.get(), kBroadcastAddress, std::span(image_).first(100), &length), -1);
  EXPECT_TRUE(scanner_->instructions().empty());
}

TEST_P(ProtocolTest, ReplyIdentifierDecidesTheAcknowledgement) {
  scanner_->set_reply_identifier(kPacketCommand);
  EXPECT_EQ(CaptureCommand(device_.get(), kBroadcastAddress), -3);
  scanner_->set_reply_identifier(kPacketAck);
  // A scripted code takes the place of the sensor's own answer, so this capture succeeds with no
  // image queued.
  scanner_->ScriptCaptureCodes({0});
  EXPECT_EQ(CaptureCommand(device_.get(), kBroadcastAddress), 0);
  scanner_->set_silent(true);
  EXPECT_EQ(CaptureCommand(device_.get(), kBroadcastAddress), -2);
  // The failures stay distinguishable: -1 for no device, -2 for no reply, -3 for a reply with the
  // wrong identifier.
  EXPECT_EQ(CaptureCommand(nullptr, kBroadcastAddress), -1);
}

TEST_P(ProtocolTest, SendDataRefusesOversizedPayloads) {
  std::vector<uint8_t> inner(kMaxPacketSize + 10);
  std::vector<uint8_t> payload(kMaxPayloadSize, 0x01);
  payload[0] = 0x07;
  // 339 payload bytes and 5 of framing give 344, and the six bytes in front make 350. One byte
  // more is refused before sending, so the scanner sees a single instruction.
  ASSERT_EQ(MakeCommandPacket(inner, kPacketCommand, payload), 344u);
  EXPECT_EQ(iSendData(device_.get(), kBroadcastAddress, inner), 1) << "339 bytes make a 350-byte packet";
  payload.push_back(0);
  ASSERT_EQ(MakeCommandPacket(inner, kPacketCommand, payload), 345u);
  EXPECT_EQ(iSendData(device_.get(), kBroadcastAddress, inner), 0);
  EXPECT_EQ(scanner_->instructions().size(), 1u);
}

TEST_P(ProtocolTest, UntimedCaptureMakesOneCommandAndOneUpload) {
  scanner_->ScriptCaptureCodes({2});
  // Without a timeout the loop uploads whatever the capture command answered and then returns that
  // answer, here 2.
  EXPECT_EQ(CaptureLoop(device_.get(), 0, image_, hooks_), 2);
  EXPECT_EQ(scanner_->instructions(), (std::vector<uint8_t>{0x01, 0x0A}));
  EXPECT_EQ(image_, std::vector<uint8_t>(kRawImageSize, 0xFF)) << "the sensor's blank frame";
}

TEST_P(ProtocolTest, TimedCaptureReturnsTheFirstImage) {
  scanner_->ScriptCaptureCodes({2, 2, 2});
  images_->Push(testing::PatternRaster(5));
  EXPECT_EQ(CaptureLoop(device_.get(), 3, image_, hooks_), 0);
  // Three scripted misses use up three polls, and the fourth finds the queued image.
  EXPECT_EQ(polls_, 4);
  EXPECT_EQ(image_, testing::PatternRaster(5));
}

TEST_P(ProtocolTest, TimedCaptureGivesUpOnlyAfterMoreThanTheTimeout) {
  EXPECT_EQ(CaptureLoop(device_.get(), 3, image_, hooks_), -12);
  // Elapsed time is compared in whole seconds. At 3900 ms it still counts as 3, which doesn't
  // exceed the timeout; 4000 ms counts as 4 and ends the loop.
  EXPECT_EQ(clock_.NowMs(), 4000) << "whole seconds must exceed 3";
  EXPECT_EQ(closes_, 0);
}

TEST_P(ProtocolTest, TimeoutCountsOnlyItsLowEightBits) {
  scanner_->ScriptCaptureCodes({2});
  // 256 & 0xFF is 0, so this runs as an untimed capture and returns the scripted code after one
  // poll.
  EXPECT_EQ(CaptureLoop(device_.get(), 256, image_, hooks_), 2);
  EXPECT_EQ(polls_, 1);
}

TEST_P(ProtocolTest, SilentScannerIsGivenUpInATimedCapture) {
  scanner_->set_silent(true);
  // A missing reply is not treated like a missing finger: the loop closes the device at the first
  // poll instead of trying on for five seconds.
  EXPECT_EQ(CaptureLoop(device_.get(), 5, image_, hooks_), 2);
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(polls_, 1);
  EXPECT_EQ(CaptureLoop(device_.get(), 0, image_, hooks_), 3) << "a lost device uploads nothing";
}

TEST_P(ProtocolTest, ShortUploadIsAFailure) {
  images_->Push(testing::PatternRaster(6));
  // An image is 256 * 288 = 73728 bytes, so the upload breaks off before half of it has arrived.
  scanner_->set_send_limit(30000);
  EXPECT_EQ(CaptureLoop(device_.get(), 2, image_, hooks_), 3);
}

TEST_P(ProtocolTest, MissingDeviceOrBuffer) {
  EXPECT_EQ(CaptureLoop(nullptr, 1, image_, hooks_), 1);
  EXPECT_EQ(CaptureLoop(device_.get(), 1, std::span(image_).first(10), hooks_), -900);
}

// The name function gives each run a readable suffix, Vendor or Scsi.
INSTANTIATE_TEST_SUITE_P(BothTransports, ProtocolTest,
                         ::testing::Values(TransportKind::kVendor, TransportKind::kMassStorage),
                         [](const auto& info) { return info.param == TransportKind::kVendor ? "Vendor" : "Scsi"; });

}  // namespace
}  // namespace qz::fpscan
