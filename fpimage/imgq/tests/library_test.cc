// libLumImgQ.so as the image tool uses it: both libraries loaded from the
// program's library folder, a fingerprint BMP rated through LumGetImageQuality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "platform/shared_library.h"
#include "testing/fpgen/image_files.h"
#include "testing/fpgen/impression.h"
#include "testing/fpgen/master_finger.h"

namespace qz::imgq {
namespace {

using GetImageQuality = int32_t(const char* text, int32_t length, int32_t* quality);
using GetQuality = int32_t(int32_t width, int32_t height, const uint8_t* raster, const void* reserved);

TEST(ImageQualityLibraryTest, ImageToolRatesThroughTheBuiltLibrary) {
  const fpgen::MasterFinger finger = fpgen::GrowMasterFinger(fpgen::FingerSpec{}, 5);
  fpgen::ImpressionSpec plan;
  plan.height = 360;
  const fpgen::GreyImage print = fpgen::RenderImpression(finger, plan, 5);
  const std::vector<uint8_t> bmp = fpgen::EncodeGreyBmp(print);
  ASSERT_FALSE(bmp.empty());
  const std::string text = base::Base64Encode(bmp);

  std::string error;
  const auto tool = platform::SharedLibrary::OpenInProgramLibDir("libLumImageTool.so", &error);
  ASSERT_NE(tool, nullptr) << error;
  GetImageQuality* get_image_quality = tool->Function<GetImageQuality>("LumGetImageQuality");
  ASSERT_NE(get_image_quality, nullptr);
  int32_t quality = -1;
  ASSERT_EQ(get_image_quality(text.c_str(), static_cast<int32_t>(text.size()), &quality), 0);
  EXPECT_GE(quality, 1);
  EXPECT_LE(quality, 100);

  // The same rating straight from the quality library on the raw raster.
  const auto imgq = platform::SharedLibrary::OpenInProgramLibDir("libLumImgQ.so", &error);
  ASSERT_NE(imgq, nullptr) << error;
  GetQuality* get_quality = imgq->Function<GetQuality>("LumEx_GetQuality");
  ASSERT_NE(get_quality, nullptr);
  const uint8_t reserved[32] = {};
  EXPECT_EQ(get_quality(print.width, print.height, print.pixels.data(), reserved), quality);
}

}  // namespace
}  // namespace qz::imgq
