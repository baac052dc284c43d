/*
 * Runs the virtual HID device against a feeder played by the test itself over a real UNIX socket.
 * The fixture listens before the backend connects and then accepts, so a test holds both ends and
 * can send input reports, read back what the device wrote, or hang up. The tests cover the framing
 * in both directions, stopping a read from another thread, a lost feeder and an absent one.
 */
#include "platform/hid/virtual_hid.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace qz::hid {
namespace {

// A feeder listening where the virtual device connects.
class VirtualHidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::path(::testing::TempDir()) / ("vhid_" + std::to_string(getpid()) + ".sock");
    // Binding to a path that already exists fails with EADDRINUSE, so a leftover socket file has
    // to go first.
    std::filesystem::remove(path_);
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 1), 0);
    attributes_.vendor_id = 0x2F9E;
    attributes_.product_id = 0x5B14;
    attributes_.input_report_length = 64;
  }
  void TearDown() override {
    if (feeder_ >= 0) close(feeder_);
    close(listener_);
    std::filesystem::remove(path_);
  }

  // One thread can play both sides because the listen queue completes the connection before accept
  // is called. The device keeps its own descriptor and attributes, so it may outlive the local
  // backend.
  std::unique_ptr<HidDevice> OpenAndAccept() {
    VirtualHidBackend backend(attributes_, path_.string());
    auto items = backend.Enumerate();
    EXPECT_EQ(items.size(), 1u);
    int error = 0;
    auto device = backend.Open(items.at(0), &error);
    // Accepting after a failed open would block for a connection that never comes.
    if (device) feeder_ = accept(listener_, nullptr, nullptr);
    return device;
  }

  std::filesystem::path path_;
  int listener_ = -1;
  int feeder_ = -1;
  HidAttributes attributes_;
};

TEST_F(VirtualHidTest, CarriesReportsBothWays) {
  auto device = OpenAndAccept();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->attributes().product_id, 0x5B14);

  // Shorter than the 64 bytes in the attributes: the length read must be that of the message, not
  // the declared one.
  const uint8_t input[] = {1, 2, 3, 4};
  ASSERT_EQ(send(feeder_, input, sizeof input, 0), 4);
  uint8_t buffer[64] = {};
  ReadResult read = device->ReadInputReport(buffer);
  EXPECT_EQ(read.status, ReadStatus::kReport);
  EXPECT_EQ(read.length, 4u);
  EXPECT_EQ(buffer[3], 4);

  const uint8_t feature[] = {5, 0x11, 0x70};
  ASSERT_TRUE(device->SendFeatureReport(feature));
  const uint8_t output[] = {1, 9};
  ASSERT_TRUE(device->WriteOutputReport(output, 100));
  uint8_t message[16] = {};
  // The two sends stay separate messages, each with its kind byte in front, so the 3-byte feature
  // report arrives as 4 bytes.
  ASSERT_EQ(recv(feeder_, message, sizeof message, 0), 4);
  EXPECT_EQ(std::vector<uint8_t>(message, message + 4), (std::vector<uint8_t>{'F', 5, 0x11, 0x70}));
  ASSERT_EQ(recv(feeder_, message, sizeof message, 0), 3);
  EXPECT_EQ(std::vector<uint8_t>(message, message + 3), (std::vector<uint8_t>{'O', 1, 9}));
}

TEST_F(VirtualHidTest, StopEndsABlockedReadAndEveryLaterOne) {
  auto device = OpenAndAccept();
  ASSERT_NE(device, nullptr);
  uint8_t buffer[64];
  std::thread stopper([&] {
    // The pause gives the main thread time to block in the read; a stop that came first would give
    // the same result.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device->StopReading();
  });
  EXPECT_EQ(device->ReadInputReport(buffer).status, ReadStatus::kStopped);
  stopper.join();
  // The first read does not use up the stop.
  EXPECT_EQ(device->ReadInputReport(buffer).status, ReadStatus::kStopped);
}

TEST_F(VirtualHidTest, FeederHangUpIsADeviceFailure) {
  auto device = OpenAndAccept();
  ASSERT_NE(device, nullptr);
  close(feeder_);
  // Keeps TearDown from closing the same descriptor number again.
  feeder_ = -1;
  uint8_t buffer[64];
  ReadResult read = device->ReadInputReport(buffer);
  EXPECT_EQ(read.status, ReadStatus::kFailed);
  EXPECT_NE(read.error, 0);
  const uint8_t output[] = {1, 9};
  EXPECT_FALSE(device->WriteOutputReport(output, 50));
}

TEST_F(VirtualHidTest, NoFeederMeansNoDevice) {
  VirtualHidBackend backend(attributes_, (path_.string() + ".absent"));
  int error = 0;
  // Enumerate still names the interface since it never touches the socket; only connecting finds
  // the path missing.
  EXPECT_EQ(backend.Open(backend.Enumerate().at(0), &error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace qz::hid
