// libID_FprCap.so loaded the way the signing program loads it, capturing from
// the virtual scanner.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "base/byte_io.h"
#include "fpscan/device/tests/test_images.h"
#include "platform/shared_library.h"

namespace qz::fpscan {
namespace {

struct LiveScan {
  int (*Init)();
  int (*Close)();
  int (*GetChannelCount)();
  int (*BeginCapture)(int);
  int (*GetFPBmpData_Red)(int, unsigned char*);
  int (*GetMaxImageSize)(int, int*, int*);
  int (*GetCaptWindow)(int, int*, int*, int*, int*);
  int (*SetCaptWindow)(int, int, int, int, int);
  int (*EndCapture)(int);
};

class LiveScanLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = platform::SharedLibrary::OpenInProgramLibDir("libID_FprCap.so", &error);
    ASSERT_NE(library_, nullptr) << error;
    api_.Init = library_->Function<int()>("LIVESCAN_Init");
    api_.Close = library_->Function<int()>("LIVESCAN_Close");
    api_.GetChannelCount = library_->Function<int()>("LIVESCAN_GetChannelCount");
    api_.BeginCapture = library_->Function<int(int)>("LIVESCAN_BeginCapture");
    api_.GetFPBmpData_Red = library_->Function<int(int, unsigned char*)>("LIVESCAN_GetFPBmpData_Red");
    api_.GetMaxImageSize = library_->Function<int(int, int*, int*)>("LIVESCAN_GetMaxImageSize");
    api_.GetCaptWindow = library_->Function<int(int, int*, int*, int*, int*)>("LIVESCAN_GetCaptWindow");
    api_.SetCaptWindow = library_->Function<int(int, int, int, int, int)>("LIVESCAN_SetCaptWindow");
    api_.EndCapture = library_->Function<int(int)>("LIVESCAN_EndCapture");
    for (void* f : {(void*)api_.Init, (void*)api_.Close, (void*)api_.GetChannelCount, (void*)api_.BeginCapture,
                    (void*)api_.GetFPBmpData_Red, (void*)api_.GetMaxImageSize, (void*)api_.GetCaptWindow,
                    (void*)api_.SetCaptWindow, (void*)api_.EndCapture}) {
      ASSERT_NE(f, nullptr);
    }
    ASSERT_EQ(setenv("LUMFPSCAN_VIRTUAL", folder_.path().c_str(), 1), 0);
  }
  void TearDown() override { unsetenv("LUMFPSCAN_VIRTUAL"); }

  testing::TempFolder folder_;
  std::unique_ptr<platform::SharedLibrary> library_;
  LiveScan api_{};
};

TEST_F(LiveScanLibraryTest, CapturesAFingerAsA256By360Bmp) {
  ASSERT_EQ(api_.GetChannelCount(), 1);
  ASSERT_EQ(api_.Init(), 1);
  const int channel = api_.GetChannelCount();
  EXPECT_EQ(api_.BeginCapture(channel), 1);
  std::vector<uint8_t> bmp(93238 + 1, 0xAB);
  EXPECT_EQ(api_.GetFPBmpData_Red(channel, bmp.data()), 0) << "no finger yet";

  const std::vector<uint8_t> raster = testing::PatternRaster(21);
  testing::WriteFile(folder_.path() / "finger.pgm", testing::EncodePgm(raster));
  ASSERT_EQ(api_.GetFPBmpData_Red(channel, bmp.data()), 1);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(base::LoadLe32(&bmp[2]), 93238u);
  EXPECT_EQ(base::LoadLe32(&bmp[10]), 1078u);
  EXPECT_EQ(base::LoadLe32(&bmp[18]), 256u);
  EXPECT_EQ(base::LoadLe32(&bmp[22]), 360u);
  EXPECT_EQ(base::LoadLe16(&bmp[28]), 8);
  EXPECT_EQ(bmp[93238], 0xAB) << "nothing past the image";
  const auto stored_row = [&](int row) { return bmp.begin() + 1078 + row * 256; };
  for (int r = 0; r < 288; ++r) {
    ASSERT_TRUE(std::equal(raster.begin() + r * 256, raster.begin() + (r + 1) * 256, stored_row(359 - 36 - r)))
        << "image row " << r << " shows upright in the middle";
  }
  for (int row : {0, 35, 324, 359}) {
    ASSERT_TRUE(std::all_of(stored_row(row), stored_row(row) + 256, [](uint8_t v) { return v == 0xFF; })) << row;
  }

  EXPECT_EQ(api_.Close(), 1);
  EXPECT_EQ(api_.BeginCapture(channel), 0);
  EXPECT_EQ(api_.GetFPBmpData_Red(channel, bmp.data()), -4);
}

TEST_F(LiveScanLibraryTest, WithoutAScannerTheProgramOffersNoFingerprint) {
  std::filesystem::remove_all(folder_.path());
  EXPECT_EQ(api_.GetChannelCount(), -4);
  EXPECT_NE(api_.Init(), 1);
  EXPECT_EQ(api_.BeginCapture(1), 0);
  EXPECT_EQ(api_.Close(), 1);
}

TEST_F(LiveScanLibraryTest, ImageGeometryFunctions) {
  int width = 0, height = 0, x = -1, y = -1;
  EXPECT_EQ(api_.GetMaxImageSize(1, &width, &height), 1);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 360);
  EXPECT_EQ(api_.GetCaptWindow(1, &x, &y, &width, &height), 1);
  EXPECT_EQ(x + y, 0);
  EXPECT_EQ(api_.SetCaptWindow(1, 0, 0, 256, 360), 1);
  EXPECT_EQ(api_.SetCaptWindow(1, 10, 0, 200, 360), 0);
  EXPECT_EQ(api_.EndCapture(1), 1);
}

}  // namespace
}  // namespace qz::fpscan
