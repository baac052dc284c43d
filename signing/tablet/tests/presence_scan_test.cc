#include "signing/tablet/presence_scan.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qz::tablet {
namespace {

namespace fs = std::filesystem;

class PresenceScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("usb_devices_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void AddDevice(const std::string& name, const std::string& vendor, const std::string& product) {
    fs::create_directories(root_ / name);
    std::ofstream(root_ / name / "idVendor") << vendor;
    std::ofstream(root_ / name / "idProduct") << product;
  }

  bool Scan() {
    ids_ = AttachedUsbIds();
    return ScanUsbDevices(root_, &ids_);
  }

  fs::path root_;
  AttachedUsbIds ids_;
};

TEST_F(PresenceScanTest, EmptyOrMissingTreeFindsNothing) {
  EXPECT_FALSE(Scan());
  EXPECT_FALSE(ScanUsbDevices(root_ / "absent", &ids_));
}

TEST_F(PresenceScanTest, EachSupportedModelBehindNestedHubsIsFound) {
  for (const char* product : {"5a31", "5a32", "5b07", "5b14", "5c20"}) {
    fs::remove_all(root_);
    AddDevice("usb1", "1d6b\n", "0002\n");
    AddDevice("1-1", "05e3\n", "0610\n");
    AddDevice("1-1.4", "05e3\n", "0610\n");
    AddDevice("1-1.4.2", "2f9e\n", std::string(product) + "\n");
    AddDevice("1-1.4.2:1.0", "", "");  // interfaces carry no ids
    EXPECT_TRUE(Scan()) << product;
  }
}

TEST_F(PresenceScanTest, OtherProductsOfTheVendorDoNotCount) {
  AddDevice("1-1", "2f9e\n", "5a30\n");
  AddDevice("1-2", "2f9f\n", "5a31\n");
  EXPECT_FALSE(Scan());
  EXPECT_EQ(ids_.size(), 2u);
}

TEST_F(PresenceScanTest, DuplicatesAreRecordedOnce) {
  AddDevice("1-1", "2F9E\n", "5B14\n");
  AddDevice("2-1", "2f9e\n", "5b14\n");
  AddDevice("3-1", "046d\n", "c077\n");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(ids_.size(), 2u);
  EXPECT_TRUE(ids_.Contains(0x2F9E, 0x5B14));
}

TEST_F(PresenceScanTest, MalformedIdFilesSkipTheDevice) {
  AddDevice("1-1", "2f9e", "5b14");       // no newline: still four hex digits
  AddDevice("1-2", "2f9e\n", "5b1\n");    // too short
  AddDevice("1-3", "2f9e\n", "5b144\n");  // too long
  AddDevice("1-4", "xyz!\n", "5b14\n");
  AddDevice("1-5", "0000\n", "5b14\n");   // vendor 0: no device
  EXPECT_TRUE(Scan());
  EXPECT_EQ(ids_.size(), 1u);
  fs::remove_all(root_ / "1-1");
  EXPECT_FALSE(Scan());
}

TEST_F(PresenceScanTest, MoreThan32DevicesStillFindTheTabletWithoutOverflow) {
  for (int i = 0; i < 40; ++i) {
    char product[8];
    std::snprintf(product, sizeof product, "%04x\n", i + 1);
    AddDevice("1-" + std::to_string(10 + i), "1234\n", product);
  }
  AddDevice("9-9", "2f9e\n", "5a32\n");  // sorted after the 40 others
  EXPECT_TRUE(Scan());
  EXPECT_EQ(ids_.size(), AttachedUsbIds::kRoom);
  EXPECT_FALSE(ids_.Contains(0x2F9E, 0x5A32));
}

}  // namespace
}  // namespace qz::tablet
