// LumGetImageQuality with a stand-in quality library loaded from disk.
#include <gtest/gtest.h>

#include <vector>

#include "fpimage/imagetool/converters.h"
#include "fpimage/imagetool/lum_image_tool.h"
#include "fpimage/imagetool/tests/test_files.h"

namespace qz::imagetool {
namespace {

using testing::GreyBmp;
using testing::ToBase64;
using testing::WithHeaderSize;

// The rater hook has no path parameter, so the library path travels through this global, which is
// read at each call.
std::filesystem::path g_library;

int RateWithTestLibrary(int32_t width, int32_t height, const uint8_t* raster) {
  return RateWithQualityLibrary(g_library, width, height, raster);
}

class LumGetImageQualityTest : public ::testing::Test {
 protected:
  LumGetImageQualityTest() { g_library = QZ_FAKE_QUALITY_LIBRARY; }
  int32_t Rate(const std::vector<uint8_t>& file, int32_t* quality) {
    const std::string text = ToBase64(file);
    return LumGetImageQuality(text.c_str(), static_cast<int32_t>(text.size()), quality);
  }

  static Converters WithTestLibrary() {
    Converters converters = DefaultConverters();
    converters.rate_quality = RateWithTestLibrary;
    return converters;
  }

  ScopedConverters scope_{WithTestLibrary()};
  testing::TempFolder empty_;
};

// The rating weights each byte by its position: 77 + 2 + 6 + 12 + 20 + 1200 = 1317, giving 18.
// Rows in bottom-up file order would sum to 936 and give 37, so a flipped raster shows.
TEST_F(LumGetImageQualityTest, HandsTheLibraryTheGreyRasterFromTheTop) {
  // 3 pixels wide, so the file's rows carry a byte of padding.
  const std::vector<uint8_t> raster = {77, 1, 2, 3, 4, 200};
  int32_t quality = -1;
  ASSERT_EQ(Rate(GreyBmp(3, 2, raster), &quality), 0);
  EXPECT_EQ(quality, testing::FakeQualityRating(raster));
}

TEST_F(LumGetImageQualityTest, Refusals) {
  int32_t quality = -1;
  EXPECT_EQ(Rate(GreyBmp(2, 1, {0, 9}), &quality), -108) << "a rating of 0";
  EXPECT_EQ(Rate(GreyBmp(1001, 1, std::vector<uint8_t>(1001, 9)), &quality), -108) << "1001 wide";
  EXPECT_EQ(Rate(WithHeaderSize(GreyBmp(2, 2, {9, 9, 9, 9}), 2, 0), &quality), -108) << "no height";
  // Two 4-byte rows make 8 bytes of pixels, while a height of 3 claims 12.
  EXPECT_EQ(Rate(WithHeaderSize(GreyBmp(2, 2, {9, 9, 9, 9}), 2, 3), &quality), -108) << "header lies";
  EXPECT_EQ(Rate(std::vector<uint8_t>(60, 0), &quality), -108) << "not an image";
  EXPECT_EQ(LumGetImageQuality(nullptr, 4, &quality), -108);
  EXPECT_EQ(LumGetImageQuality("QUJ", 3, &quality), -108);
  const std::string text = ToBase64(GreyBmp(2, 1, {9, 9}));
  EXPECT_EQ(LumGetImageQuality(text.c_str(), static_cast<int32_t>(text.size()), nullptr), -108);
  // One check covers all the calls above, since none of them may write the rating when it refuses.
  EXPECT_EQ(quality, -1);
}

TEST_F(LumGetImageQualityTest, AMissingQualityLibraryRefuses) {
  g_library = empty_.path() / "libLumImgQ.so";
  int32_t quality = -1;
  EXPECT_EQ(Rate(GreyBmp(2, 1, {9, 9}), &quality), -108);
  EXPECT_EQ(quality, -1);
  // A name without a slash would let the dynamic loader look through its own search folders, so it
  // must be refused before loading.
  g_library = "libLumImgQ.so";
  EXPECT_EQ(Rate(GreyBmp(2, 1, {9, 9}), &quality), -108) << "never a bare name";
}

}  // namespace
}  // namespace qz::imagetool
