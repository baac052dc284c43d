// The shared library through its C interface, over the virtual scanner.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "fpscan/device/lumfpscan_api.h"
#include "fpscan/device/raw_image.h"
#include "fpscan/device/tests/test_images.h"

namespace qz::fpscan {
namespace {

// Walks one device through its whole life in call order: count, init, open, capture, query, close,
// free. The folder acts as the sensor, so an image file written into it plays the part of a
// finger.
TEST(LumFPScanApi, CapturesFromTheVirtualScanner) {
  testing::TempFolder folder;
  // Set ahead of the first library call, so that the device count of 1 already comes from the
  // folder.
  ASSERT_EQ(setenv("LUMFPSCAN_VIRTUAL", folder.path().c_str(), 1), 0);
  EXPECT_EQ(LUMFPSCAN_GetDeviceCount(), 1);
  ASSERT_EQ(LUMFPSCAN_DeviceInit(), 0);
  void* device = nullptr;
  ASSERT_EQ(LUMFPSCAN_OpenDevice(&device, 0), 0);
  ASSERT_NE(device, nullptr);

  // One byte more than a bitmap needs; the 0xAB at the end must survive the capture, which shows
  // where the writing stops.
  std::vector<uint8_t> bmp(kRawBmpFileSize + 1, 0xAB);
  EXPECT_EQ(LUMFPSCAN_GetFPBmpData(device, 1, bmp.data()), -113) << "no finger while the folder is empty";

  const std::vector<uint8_t> raster = testing::PatternRaster(11);
  testing::WriteFile(folder.path() / "finger.pgm", testing::EncodePgm(raster));
  ASSERT_EQ(LUMFPSCAN_GetFPBmpData(device, 1, bmp.data()), 0);
  EXPECT_EQ(bmp[kRawBmpFileSize], 0xAB);
  void* algorithm = nullptr;
  // RawToBmp answers -220 until the algorithm is initialised, so this has to come before the
  // expected bitmap can be built.
  ASSERT_EQ(LUMFPSCAN_KeldaInit(&algorithm), 0);
  std::vector<uint8_t> expected(kRawBmpFileSize + 1, 0xAB);
  ASSERT_EQ(LUMFPSCAN_RawToBmp(raster.data(), expected.data(), 256, 288), 0);
  EXPECT_EQ(bmp, expected);

  std::vector<uint8_t> raw(kRawImageSize);
  ASSERT_EQ(LUMFPSCAN_GetFPRawData(device, 1, raw.data()), 0);
  EXPECT_EQ(raw, raster);

  char info[64];
  std::memset(info, 'x', sizeof info);
  ASSERT_EQ(LUMFPSCAN_GetDeviceInfo(device, info), 0);
  EXPECT_EQ(std::strlen(info), 45u);
  // 45 characters fill indexes 0 to 44 and the terminator sits at 45, so index 46 must be
  // untouched.
  EXPECT_EQ(info[46], 'x');
  EXPECT_EQ(std::strncmp(info, "1.0.0.8,", 8), 0);

  int32_t width = 0, height = 0, dpi = 0;
  EXPECT_EQ(LUMFPSCAN_GetImageInfo(device, &width, &height, &dpi), 0);
  // Checks three values at once: 256 * 1000000 + 288 * 1000 + 500 = 256288500.
  EXPECT_EQ(width * 1000000 + height * 1000 + dpi, 256288500);
  EXPECT_EQ(LUMFPSCAN_SetLedStatus(0, 0, 0), -902);
  EXPECT_EQ(LUMFPSCAN_GetLedStatus(0, 0, 0), -902);
  EXPECT_EQ(LUMFPSCAN_CloseDevice(device), 0);
  EXPECT_EQ(LUMFPSCAN_CloseDevice(device), -103);
  EXPECT_EQ(LUMFPSCAN_DeviceFree(), 0);
  EXPECT_EQ(LUMFPSCAN_DeviceFree(), -102);
  unsetenv("LUMFPSCAN_VIRTUAL");
}

}  // namespace
}  // namespace qz::fpscan
