/*
 * Checks hidraw enumeration, the errors of opening and the HID_ID parser without real hardware.
 * The fixture builds a temporary folder tree in the place of sysfs, and the tests fill it before
 * pointing a backend at it. The parser cases need no files and run over a table of texts.
 */
#include "platform/hid/hidraw.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace qz::hid {
namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the removal below
    // clears what an earlier run with the same id left behind.
    root_ = fs::path(::testing::TempDir()) / ("hidraw_sysfs_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "class" / "hidraw");
  }
  void TearDown() override { fs::remove_all(root_); }

  void AddNode(const std::string& name, const std::string& uevent) {
    fs::path device = root_ / "class" / "hidraw" / name / "device";
    fs::create_directories(device);
    std::ofstream(device / "uevent") << uevent;
  }

  fs::path root_;
};

TEST_F(FakeSysfs, EnumeratesEveryNodeInNumericOrderWithItsIds) {
  // As text "hidraw10" sorts before "hidraw2", so only comparing the numbers gives the expected 0,
  // 2, 10.
  AddNode("hidraw10", "DRIVER=hid-generic\nHID_ID=0003:00002F9E:00005B14\nHID_NAME=pad\n");
  AddNode("hidraw2", "HID_ID=0003:0000046D:0000C077\n");
  AddNode("hidraw0", "HID_NAME=no id line\n");
  // Neither a suffix that is not a number nor a foreign name may be listed; the expected count
  // leaves out both.
  AddNode("hidrawx", "HID_ID=0003:00002F9E:00005A31\n");
  fs::create_directories(root_ / "class" / "hidraw" / "other");
  // Nodes 11 to 59 are the 49 that the count below adds to the three named ones.
  for (int i = 11; i < 60; ++i) AddNode("hidraw" + std::to_string(i), "HID_ID=0003:00000001:00000002\n");

  HidrawBackend backend(root_, "/devroot");
  auto found = backend.Enumerate();
  ASSERT_EQ(found.size(), 3u + 49u);  // more than 33 interfaces are all listed
  EXPECT_EQ(found[0].path, "/devroot/hidraw0");
  EXPECT_EQ(found[0].vendor_id, 0);
  EXPECT_EQ(found[1].path, "/devroot/hidraw2");
  EXPECT_EQ(found[1].vendor_id, 0x046D);
  EXPECT_EQ(found[1].product_id, 0xC077);
  EXPECT_EQ(found[2].path, "/devroot/hidraw10");
  EXPECT_EQ(found[2].vendor_id, 0x2F9E);
  EXPECT_EQ(found[2].product_id, 0x5B14);
}

TEST_F(FakeSysfs, MissingClassFolderFindsNothing) {
  HidrawBackend backend(root_ / "absent", "/dev");
  EXPECT_TRUE(backend.Enumerate().empty());
}

TEST_F(FakeSysfs, OpenFailsCleanlyOnWhatIsNotAHidrawNode) {
  HidrawBackend backend(root_, root_);
  std::ofstream(root_ / "hidraw0") << "plain file";
  int error = 0;
  // A regular file answers an ioctl it does not know with ENOTTY, while a missing path already
  // fails to open with ENOENT.
  EXPECT_EQ(backend.Open({(root_ / "hidraw0").string(), 0, 0}, &error), nullptr);
  EXPECT_EQ(error, ENOTTY);
  EXPECT_EQ(backend.Open({(root_ / "hidraw9").string(), 0, 0}, &error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

TEST(ParseHidIdTest, AcceptsOnlyWellFormedLines) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t vendor;
    uint16_t product;
  };
  const Case cases[] = {
      {"HID_ID=0003:00002F9E:00005A32\n", true, 0x2F9E, 0x5A32},
      {"A=1\nHID_ID=0005:0000abcd:00000001", true, 0xABCD, 0x0001},
      {"HID_ID=0003:00012F9E:00005A32\n", false, 0, 0},  // vendor wider than 16 bits
      {"HID_ID=0003:2F9E\n", false, 0, 0},
      {"HID_ID=0003:zz:00005A32\n", false, 0, 0},
      {"HID_ID=0003::00005A32\n", false, 0, 0},
      {"XHID_ID=0003:00002F9E:00005A32\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    uint16_t vendor = 0;
    uint16_t product = 0;
    EXPECT_EQ(ParseHidId(c.text, &vendor, &product), c.ok) << c.text;
    // Refused lines expect 0 as well, so a line with a good vendor but no product must not leave
    // the vendor behind.
    EXPECT_EQ(vendor, c.vendor) << c.text;
    EXPECT_EQ(product, c.product) << c.text;
  }
}

}  // namespace
}  // namespace qz::hid
