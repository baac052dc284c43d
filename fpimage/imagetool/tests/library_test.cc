// libLumImageTool.so loaded from the program's library folder the way a
// caller loads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "fpimage/imagetool/tests/test_files.h"
#include "imaging/bmp_codec.h"
#include "platform/shared_library.h"

namespace qz::imagetool {
namespace {

namespace fs = std::filesystem;

using ChangeImageColor = int32_t(const char*, int32_t, int32_t, char*, int32_t*);
using GetImageQuality = int32_t(const char*, int32_t, int32_t*);

TEST(ImageToolLibraryTest, RecoloursThroughTheLoadedLibrary) {
  std::string error;
  const std::unique_ptr<platform::SharedLibrary> library =
      platform::SharedLibrary::OpenInProgramLibDir("libLumImageTool.so", &error);
  ASSERT_NE(library, nullptr) << error;
  for (const char* name : {"LumChangeImageColor", "LumGenImage", "LumBmp2Png", "LumSaveImageFile", "LumGetImageQuality",
                           "LumBmpSize", "LumBmpCutSize"}) {
    EXPECT_NE(library->Symbol(name), nullptr) << name;
  }

  ChangeImageColor* change = library->Function<ChangeImageColor>("LumChangeImageColor");
  ASSERT_NE(change, nullptr);
  const std::string text = testing::ToBase64(testing::FingerBmp());
  std::vector<char> out(text.size() * 50);
  int32_t length = static_cast<int32_t>(out.size());
  ASSERT_EQ(change(text.c_str(), static_cast<int32_t>(text.size()), 0xFF0000, out.data(), &length), 0);
  const std::optional<imaging::Image> red = imaging::DecodeBmp(testing::FromBase64(std::string(out.data(), length)));
  ASSERT_TRUE(red);
  EXPECT_EQ(red->width(), 256);
  EXPECT_EQ(red->height(), 360);
  EXPECT_EQ(red->pixel(32, 40), imaging::MakeArgb(255, 255, 20, 20));
}

// The library installed apart from the calling program (whose own library
// folder holds the real quality library) with a stand-in quality library
// beside it: the rating comes from the one beside the image tool, and from
// nowhere else once that one is gone.
TEST(ImageToolLibraryTest, RatesWithTheQualityLibraryBesideItselfNotBesideTheCaller) {
  const testing::TempFolder install;
  const fs::path lib = install.path() / "lib";
  fs::create_directories(lib);
  fs::copy_file(*platform::ProgramLibDir() / "libLumImageTool.so", lib / "libLumImageTool.so");
  fs::copy_file(QZ_FAKE_QUALITY_LIBRARY, lib / "libLumImgQ.so");
  std::string error;
  const std::unique_ptr<platform::SharedLibrary> library =
      platform::SharedLibrary::OpenAbsolute(lib / "libLumImageTool.so", &error);
  ASSERT_NE(library, nullptr) << error;
  GetImageQuality* rate = library->Function<GetImageQuality>("LumGetImageQuality");
  ASSERT_NE(rate, nullptr);

  const std::vector<uint8_t> raster = {77, 1, 2, 3, 4, 200};
  const std::string text = testing::ToBase64(testing::GreyBmp(3, 2, raster));
  int32_t quality = -1;
  ASSERT_EQ(rate(text.c_str(), static_cast<int32_t>(text.size()), &quality), 0);
  EXPECT_EQ(quality, testing::FakeQualityRating(raster));

  fs::remove(lib / "libLumImgQ.so");
  quality = -1;
  EXPECT_EQ(rate(text.c_str(), static_cast<int32_t>(text.size()), &quality), -108);
  EXPECT_EQ(quality, -1);
}

}  // namespace
}  // namespace qz::imagetool
