#include "signing/app/font_coverage.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::app {
namespace {

constexpr char kWindowText[] = "书写完毕后点“确定”！";

// A configuration of `xml` (fontconfig's own leaks one built without any).
FcConfig* ConfigOf(const char* xml) {
  FcConfig* config = FcConfigCreate();
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml), FcTrue) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return nullptr;
  }
  return config;
}

// The current configuration, which the first call loads, is released after
// each test (the leak check would report it).
class FontCoverageTest : public ::testing::Test {
 protected:
  void TearDown() override { FcFini(); }
};

TEST_F(FontCoverageTest, ATextIsCoveredOnlyWhenOneFontHoldsAllItsCharacters) {
  FcConfig* empty = ConfigOf("<?xml version=\"1.0\"?><fontconfig></fontconfig>");
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(SomeFontCovers("A", empty));
  FcConfigDestroy(empty);

  if (!SomeFontCovers(kWindowText)) GTEST_SKIP() << "no Chinese font installed (fonts-arphic-uming)";
  EXPECT_TRUE(SomeFontCovers(""));
  // The system's fonts without its Chinese ones, as on a machine that lacks them.
  FcConfig* without = ConfigOf(
      "<?xml version=\"1.0\"?><fontconfig>"
      "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"
      "<selectfont><rejectfont><pattern><patelt name=\"lang\"><string>zh-cn</string></patelt></pattern>"
      "</rejectfont></selectfont></fontconfig>");
  ASSERT_NE(without, nullptr);
  EXPECT_TRUE(SomeFontCovers("Aa0", without));
  EXPECT_FALSE(SomeFontCovers(kWindowText, without));
  EXPECT_FALSE(SomeFontCovers(std::string("A") + "\xE7\xA1\xAE", without));  // one character missing is enough
  FcConfigDestroy(without);
}

}  // namespace
}  // namespace qz::app
