/*
 * Checks the conversions by building small image files in memory, converting them and comparing
 * the returned codes, sizes and pixels with expected values. Helpers encode the input, run a
 * conversion into a buffer with guard bytes behind it, and check the BMP header before decoding.
 * Refusals are driven from a table of calls, each paired with the code it must return.
 */
#include "fpimage/pixmorph/pixmorph.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imaging/bmp_codec.h"
#include "imaging/png_codec.h"

namespace qz::pixmorph {
namespace {

using imaging::Argb;
using imaging::MakeArgb;

constexpr Argb kWhite = MakeArgb(255, 255, 255, 255);
constexpr Argb kBlack = MakeArgb(255, 0, 0, 0);

// An 8-bit grey BMP whose palette index is the grey value, as a scanner
// writes it; `greys` holds the rows from the top.
std::vector<uint8_t> GreyBmp(int width, int height, const std::vector<uint8_t>& greys) {
  std::vector<Argb> palette;
  // Entry i is the grey i, so the bytes in `greys` serve both as palette indices and as the grey
  // values the tests expect.
  for (int i = 0; i < 256; ++i) palette.push_back(MakeArgb(255, i, i, i));
  return *imaging::EncodeBmp8(greys, width, height, palette);
}

std::vector<uint8_t> ColourBmp(int width, int height, const std::vector<Argb>& pixels) {
  // The file has 24 bits per pixel, so alpha given in `pixels` is not stored; a test that needs
  // transparency has to build a PNG instead.
  return *imaging::EncodeBmp(imaging::Image(width, height, pixels), {.bits_per_pixel = 24});
}

// Runs `convert` into a buffer of `capacity` bytes followed by guard bytes and
// checks that nothing past the capacity was touched.
template <typename Convert>
std::vector<uint8_t> RunGuarded(size_t capacity, int* result, Convert convert) {
  // The 16 extra bytes hold a known pattern, and the conversion sees just the first `capacity`
  // bytes, so a write shortly past the end shows up as a changed guard byte.
  std::vector<uint8_t> buffer(capacity + 16, 0xCD);
  *result = convert(std::span<uint8_t>(buffer).first(capacity));
  for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xCD) << "written past the output at " << i;
  // A failure code is negative and would become a huge size, so failures return an empty vector.
  buffer.resize(*result > 0 ? *result : 0);
  return buffer;
}

imaging::Image DecodeBmp24(const std::vector<uint8_t>& file) {
  EXPECT_GE(file.size(), 54u);
  // EXPECT_GE lets the test run on after a failure, so this return is what keeps the header reads
  // below inside the vector.
  if (file.size() < 54) return {};
  EXPECT_EQ(file[28], 24) << "bits per pixel";
  // The height is a little-endian signed number at byte 22; a positive value means that the rows
  // are stored from the bottom up.
  EXPECT_GT(static_cast<int32_t>(file[22] | file[23] << 8 | file[24] << 16 | file[25] << 24), 0) << "bottom-up";
  return imaging::DecodeBmp(file).value_or(imaging::Image());
}

TEST(PixmorphBmp24SizeTest, PadsRowsToFourBytes) {
  // 256 pixels take 768 bytes, already a multiple of 4, while the 3 pixels of the next case take 9
  // and are padded to 12.
  EXPECT_EQ(Bmp24FileSize(256, 360), 54u + 360 * 768);
  EXPECT_EQ(Bmp24FileSize(3, 2), 54u + 2 * 12);
  // A side of 0 and a side one past the bound of 8192 both give 0.
  EXPECT_EQ(Bmp24FileSize(0, 5), 0u);
  EXPECT_EQ(Bmp24FileSize(8193, 1), 0u);
}

TEST(PixmorphRecolourTest, DarknessBecomesTheColourAndWhiteStaysWhite) {
  const std::vector<uint8_t> file = GreyBmp(3, 2, {0, 128, 255, 255, 0, 64});
  int result = 0;
  const std::vector<uint8_t> out =
      RunGuarded(Bmp24FileSize(3, 2), &result, [&](std::span<uint8_t> o) { return Recolour(file, 3, 2, 0xFF0000, o); });
  ASSERT_EQ(result, static_cast<int>(Bmp24FileSize(3, 2)));
  const imaging::Image red = DecodeBmp24(out);
  ASSERT_EQ(red.width(), 3);
  EXPECT_EQ(red.pixel(0, 0), MakeArgb(255, 255, 0, 0));
  // Grey 128 has lightness 128. Red is already 255 and stays, while green and blue rise from 0 to
  // (255 * 128 + 127) / 255 = 128.
  EXPECT_EQ(red.pixel(1, 0), MakeArgb(255, 255, 128, 128));
  EXPECT_EQ(red.pixel(2, 0), kWhite);
  EXPECT_EQ(red.pixel(0, 1), kWhite);
  EXPECT_EQ(red.pixel(1, 1), MakeArgb(255, 255, 0, 0));
  EXPECT_EQ(red.pixel(2, 1), MakeArgb(255, 255, 64, 64));
}

TEST(PixmorphRecolourTest, IgnoresTheTopByteOfTheColour) {
  const std::vector<uint8_t> file = GreyBmp(1, 1, {0});
  // A 1 x 1 file takes 54 + 4 = 58 bytes, so 64 are enough; the rest stays zero in both buffers
  // and does not disturb the comparison.
  std::vector<uint8_t> a(64), b(64);
  ASSERT_GT(Recolour(file, 1, 1, 0x00123456, a), 0);
  ASSERT_GT(Recolour(file, 1, 1, static_cast<int32_t>(0xFF123456), b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(DecodeBmp24(a).pixel(0, 0), MakeArgb(255, 0x12, 0x34, 0x56));
}

TEST(PixmorphRefusalTest, RefusesBadInputWithoutWritingPastTheOutput) {
  const std::vector<uint8_t> file = GreyBmp(4, 4, std::vector<uint8_t>(16, 0));
  // Starts with the BMP signature but ends long before a full header, so a codec that goes by the
  // signature still has to refuse it.
  const std::vector<uint8_t> garbage = {'B', 'M', 1, 2, 3};
  // 54 + 4 * 12 = 102 bytes, so the cases with `fits - 1` are exactly one byte short.
  const size_t fits = Bmp24FileSize(4, 4);
  struct Case {
    const char* name;
    size_t capacity;
    std::function<int(std::span<uint8_t>)> convert;
    int expected;
  };
  // The lambdas hold `file` and `garbage` by reference, so both must outlive the table. Cases that
  // expect a code other than kOutputTooSmall get enough room, so the buffer is not what makes them
  // fail.
  const std::vector<Case> cases = {
      {"recolour unreadable", fits, [&](auto o) { return Recolour(garbage, 4, 4, 0, o); }, kUnreadable},
      {"recolour wrong width", fits, [&](auto o) { return Recolour(file, 5, 4, 0, o); }, kBadArguments},
      {"recolour negative height", fits, [&](auto o) { return Recolour(file, 4, -4, 0, o); }, kBadArguments},
      {"recolour too small", fits - 1, [&](auto o) { return Recolour(file, 4, 4, 0, o); }, kOutputTooSmall},
      {"resize to zero", 1000, [&](auto o) { return Resize(file, 4, 4, o, 0, 4); }, kBadArguments},
      {"resize past the side bound", 1000, [&](auto o) { return Resize(file, 4, 4, o, 8193, 1); }, kBadArguments},
      {"resize wrong source", 1000, [&](auto o) { return Resize(file, 4, 3, o, 2, 2); }, kBadArguments},
      {"resize too small", Bmp24FileSize(8, 8) - 1, [&](auto o) { return Resize(file, 4, 4, o, 8, 8); },
       kOutputTooSmall},
      {"combine unreadable", 1000, [&](auto o) { return Combine(file, garbage, o); }, kBadArguments},
      {"combine too small", fits - 1, [&](auto o) { return Combine(file, file, o); }, kOutputTooSmall},
      {"png unreadable", 1000, [&](auto o) { return EncodePng(garbage, 4, 4, o); }, kUnreadable},
      {"png too small", 20, [&](auto o) { return EncodePng(file, 4, 4, o); }, kOutputTooSmall},
      {"cut unreadable", 1000, [&](auto o) { return Cut(garbage, 4, 4, o, 2, 2); }, kUnreadable},
  };
  for (const Case& c : cases) {
    int result = 0;
    // The returned bytes do not matter here; the call is made for the code and for the guard check
    // inside RunGuarded.
    RunGuarded(c.capacity, &result, c.convert);
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST(PixmorphResizeTest, InterpolatesBetweenPixelCentres) {
  const std::vector<uint8_t> file = GreyBmp(2, 1, {0, 255});
  std::vector<uint8_t> out(Bmp24FileSize(4, 2));
  ASSERT_EQ(Resize(file, 2, 1, out, 4, 2), static_cast<int>(out.size()));
  const imaging::Image wide = DecodeBmp24(out);
  ASSERT_EQ(wide.width(), 4);
  ASSERT_EQ(wide.height(), 2);
  // The samples fall at 0, 0.25, 0.75 and 1 between the two pixels, giving 0, 63.75, 191.25 and
  // 255 before rounding.
  const uint8_t expected[] = {0, 64, 191, 255};
  // The source has a single row, so both output rows must be equal.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(imaging::RedOf(wide.pixel(x, y)), expected[x]) << x << "," << y;
  }
}

TEST(PixmorphResizeTest, HalvingAveragesNeighbours) {
  const std::vector<uint8_t> file = GreyBmp(4, 2, {0, 200, 100, 100, 200, 0, 100, 100});
  std::vector<uint8_t> out(Bmp24FileSize(2, 1));
  ASSERT_GT(Resize(file, 4, 2, out, 2, 1), 0);
  const imaging::Image half = DecodeBmp24(out);
  // The sample lies at x = 0.5, y = 0.5, in the middle of 0, 200, 200 and 0, which average 100.
  // The second one lies at x = 2.5 among four pixels of 100.
  EXPECT_EQ(imaging::GreenOf(half.pixel(0, 0)), 100);
  EXPECT_EQ(imaging::GreenOf(half.pixel(1, 0)), 100);
}

TEST(PixmorphCombineTest, LaysBothOnWhiteAndKeepsTheDarkerInk) {
  const std::vector<uint8_t> a = ColourBmp(2, 1, {kBlack, MakeArgb(255, 200, 200, 200)});
  const std::vector<uint8_t> b = ColourBmp(1, 2, {MakeArgb(255, 255, 100, 255), MakeArgb(255, 255, 0, 0)});
  std::vector<uint8_t> out(Bmp24FileSize(2, 2));
  ASSERT_EQ(Combine(a, b, out), static_cast<int>(out.size()));
  const imaging::Image sheet = DecodeBmp24(out);
  ASSERT_EQ(sheet.width(), 2);
  ASSERT_EQ(sheet.height(), 2);
  // The sheet is 2 x 2, though neither input is. Both pictures cover this corner, the first alone
  // covers (1, 0), the second alone (0, 1), and nothing covers (1, 1).
  EXPECT_EQ(sheet.pixel(0, 0), kBlack);
  EXPECT_EQ(sheet.pixel(1, 0), MakeArgb(255, 200, 200, 200));
  EXPECT_EQ(sheet.pixel(0, 1), MakeArgb(255, 255, 0, 0));
  EXPECT_EQ(sheet.pixel(1, 1), kWhite);
}

TEST(PixmorphCombineTest, TransparentPixelsCountAsWhite) {
  const std::vector<uint8_t> a = ColourBmp(1, 1, {MakeArgb(255, 10, 20, 30)});
  // The pixel is black with alpha 0. If its colour were used without blending, the minimum would
  // be black instead of the first picture's colour.
  const std::vector<uint8_t> b = *imaging::EncodePng(imaging::Image(1, 1, {MakeArgb(0, 0, 0, 0)}), {});
  std::vector<uint8_t> out(Bmp24FileSize(1, 1));
  ASSERT_GT(Combine(a, b, out), 0);
  EXPECT_EQ(DecodeBmp24(out).pixel(0, 0), MakeArgb(255, 10, 20, 30));
}

TEST(PixmorphCutTest, TakesTheCentrePieceTheArgumentsAskFor) {
  std::vector<uint8_t> greys(4 * 6);
  // Each pixel has its own grey, ten times its index, so the top-left value alone tells where the
  // piece was taken from.
  for (size_t i = 0; i < greys.size(); ++i) greys[i] = static_cast<uint8_t>(i * 10);
  const std::vector<uint8_t> file = GreyBmp(4, 6, greys);
  struct Case {
    int cut_width, cut_height;
    int expected_width, expected_height;  // 0: refused
    uint8_t top_left;
  };
  const Case cases[] = {
      {2, 2, 2, 2, 90}, {4, 6, 4, 6, 0}, {0, 2, 4, 2, 80}, {0, -1, 4, 6, 0}, {0, -7, 4, 6, 0},
      {5, 2, 0, 0, 0},  {2, 7, 0, 0, 0}, {-3, 2, 0, 0, 0}, {5, 0, 0, 0, 0},  {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The largest piece, 4 x 6, needs 54 + 6 * 12 = 126 bytes, so the buffer size never causes a
    // refusal.
    std::vector<uint8_t> out(200);
    const int result = Cut(file, 4, 6, out, c.cut_width, c.cut_height);
    SCOPED_TRACE(::testing::Message() << "cut " << c.cut_width << " x " << c.cut_height);
    if (c.expected_width == 0) {
      EXPECT_EQ(result, kBadArguments);
      continue;
    }
    ASSERT_GT(result, 0);
    out.resize(result);
    const imaging::Image piece = DecodeBmp24(out);
    EXPECT_EQ(piece.width(), c.expected_width);
    EXPECT_EQ(piece.height(), c.expected_height);
    EXPECT_EQ(imaging::RedOf(piece.pixel(0, 0)), c.top_left);
  }
}

TEST(PixmorphPngTest, KeepsThePixels) {
  // The colours are opaque and differ in their channels, so swapped channels or a flipped row
  // order would show.
  const std::vector<Argb> pixels = {kBlack, MakeArgb(255, 1, 2, 3), kWhite, MakeArgb(255, 250, 0, 9)};
  const std::vector<uint8_t> file = ColourBmp(2, 2, pixels);
  std::vector<uint8_t> out(1000);
  const int length = EncodePng(file, 2, 2, out);
  ASSERT_GT(length, 0);
  out.resize(length);
  const std::optional<imaging::Image> png = imaging::DecodePng(out);
  ASSERT_TRUE(png);
  EXPECT_EQ(std::vector<Argb>(png->pixels().begin(), png->pixels().end()), pixels);
}

}  // namespace
}  // namespace qz::pixmorph
