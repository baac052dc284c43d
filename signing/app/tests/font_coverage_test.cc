#include "signing/app/font_coverage.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::app {
namespace {

constexpr char kWindowText[] = "书写完毕后点“确定”！";

// The system's fonts without its Chinese ones, as on a machine that lacks them.
FcConfig* ConfigWithoutChineseFonts() {
  FcConfig* config = FcConfigCreate();
  const char* xml =
      "<?xml version=\"1.0\"?><fontconfig>"
      "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"
      "<selectfont><rejectfont><pattern><patelt name=\"lang\"><string>zh-cn</string></patelt></pattern>"
      "</rejectfont></selectfont></fontconfig>";
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml), FcTrue) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return nullptr;
  }
  return config;
}

TEST(FontCoverageTest, ATextIsCoveredOnlyWhenOneFontHoldsAllItsCharacters) {
  FcConfig* empty = FcConfigCreate();
  ASSERT_TRUE(FcConfigBuildFonts(empty));
  EXPECT_FALSE(SomeFontCovers("A", empty));
  FcConfigDestroy(empty);

  if (!SomeFontCovers(kWindowText)) GTEST_SKIP() << "no Chinese font installed (fonts-arphic-uming)";
  EXPECT_TRUE(SomeFontCovers(""));
  FcConfig* without = ConfigWithoutChineseFonts();
  ASSERT_NE(without, nullptr);
  EXPECT_TRUE(SomeFontCovers("Aa0", without));
  EXPECT_FALSE(SomeFontCovers(kWindowText, without));
  EXPECT_FALSE(SomeFontCovers(std::string("A") + "\xE7\xA1\xAE", without));  // one character missing is enough
  FcConfigDestroy(without);
}

}  // namespace
}  // namespace qz::app
