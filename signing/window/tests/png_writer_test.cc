/*
 * Writes small pixel buffers to PNG files and checks the decoded colours, transparency and row
 * order, then the inputs that must be refused.
 */
#include "signing/window/png_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "imaging/codec.h"

namespace qz::window {
namespace {

namespace fs = std::filesystem;

TEST(PngWriterTest, WhiteBecomesTransparentOthersOpaqueInPngOrderTopRowFirst) {
  // Two rows of two pixels, bottom row first, in blue-green-red-x order.
  uint8_t buffer[] = {
      0x10, 0x20, 0xF0, 0x00, 255, 255, 255, 0x00,  // bottom row: red-ish, white
      255,  255,  254,  0x00, 0x00, 0x00, 0x00, 0x7F,  // top row: almost white, black
  };
  // The process id keeps test runs going on at the same time from sharing a file.
  const fs::path path = fs::temp_directory_path() / ("qz-png-writer-" + std::to_string(getpid()) + ".png");
  ASSERT_EQ(CPngWriter().write_png_file(path.string(), buffer, 2, 2, 32), 0);
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  fs::remove(path);
  const auto image = imaging::DecodeImage(png);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->pixel(0, 0), 0xFFFEFFFFu);  // not pure white: opaque, red and blue swapped back
  // The source's fourth byte, 0x7F, is not used as alpha: black comes out fully opaque.
  EXPECT_EQ(image->pixel(1, 0), 0xFF000000u);
  // The bottom row's bytes 10 20 F0 are blue, green and red, hence F02010 on the picture's second
  // row.
  EXPECT_EQ(image->pixel(0, 1), 0xFFF02010u);
  EXPECT_EQ(imaging::AlphaOf(image->pixel(1, 1)), 0);
}

TEST(PngWriterTest, RefusesWhatItCannotWrite) {
  uint8_t pixel[4] = {0, 0, 0, 0};
  const std::string path = (fs::temp_directory_path() / "qz-png-writer-refused.png").string();
  EXPECT_NE(CPngWriter().write_png_file(path, pixel, 1, 1, 24), 0);
  EXPECT_NE(CPngWriter().write_png_file(path, nullptr, 1, 1, 32), 0);
  EXPECT_NE(CPngWriter().write_png_file(path, pixel, 0, 1, 32), 0);
  // A file that cannot be created answers with its errno value, not just any nonzero code.
  EXPECT_EQ(CPngWriter().write_png_file("/nonexistent-folder/x.png", pixel, 1, 1, 32), ENOENT);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace qz::window
