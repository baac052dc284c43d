/*
 * Checks the BMP reader and writers against files built by hand and against each other. MakeBmp
 * turns a set of header fields into bytes, and each test changes just the fields it is about,
 * which allows files that a writer would refuse to make. Round trips compare pixels, file size and
 * resolution. The malformed cases start from a valid file, break it and look for a part of the
 * expected message. The last test cuts valid files at each possible length.
 */
#include "imaging/bmp_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace qz::imaging {
namespace {

using ::testing::HasSubstr;

// Writes a BMP field by field, so each test can state exactly what a file
// claims. Masks follow a 40-byte header or sit inside a larger one. The
// default is a 2 x 2, 24-bit file without pixel data.
struct BmpFields {
  uint32_t header_size = 40;
  int32_t width = 2;
  int32_t height = 2;
  uint16_t planes = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  // About 96 dpi: 3780 * 0.0254 is 96.012.
  int32_t pixels_per_metre = 3780;
  // Written as given, whatever the size of `palette`, so a test can make the two disagree.
  uint32_t colours_used = 0;
  std::vector<uint32_t> masks;
  std::vector<Argb> palette;
  // Rows as stored in the file, padding included.
  std::vector<uint8_t> pixel_data;
  // When empty, MakeBmp uses the end of the headers, masks and palette.
  std::optional<uint32_t> pixel_offset;
};

// Stores little-endian, so 0x11223344 becomes 44 33 22 11. The four bytes must already exist, as
// nothing is appended.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> MakeBmp(const std::function<void(BmpFields&)>& edit) {
  BmpFields f;
  edit(f);
  // Room for the 14-byte file header and at least 40 bytes of info header, so the fixed writes
  // below stay inside even when header_size is 12.
  std::vector<uint8_t> out(14 + std::max<uint32_t>(f.header_size, 40));
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 14, f.header_size);
  Put32(out, 18, static_cast<uint32_t>(f.width));
  Put32(out, 22, static_cast<uint32_t>(f.height));
  // Only the low byte is stored, which is enough for values up to 255.
  out[26] = static_cast<uint8_t>(f.planes);
  out[28] = static_cast<uint8_t>(f.bits);
  Put32(out, 30, f.compression);
  Put32(out, 38, static_cast<uint32_t>(f.pixels_per_metre));
  Put32(out, 42, static_cast<uint32_t>(f.pixels_per_metre));
  Put32(out, 46, f.colours_used);
  // Cuts a short header down to its claimed size, or makes room for masks after a 40-byte one:
  // three masks give 54 + 12 = 66 bytes. In a 108-byte header, offset 54 already lies inside.
  out.resize(14 + f.header_size + (f.header_size == 40 ? 4 * f.masks.size() : 0));
  for (size_t i = 0; i < f.masks.size(); ++i) Put32(out, 54 + 4 * i, f.masks[i]);
  for (Argb c : f.palette) out.insert(out.end(), {BlueOf(c), GreenOf(c), RedOf(c), 0});
  // Taken before the pixels are appended, so the default points at their first byte.
  Put32(out, 10, f.pixel_offset.value_or(static_cast<uint32_t>(out.size())));
  out.insert(out.end(), f.pixel_data.begin(), f.pixel_data.end());
  Put32(out, 2, static_cast<uint32_t>(out.size()));
  return out;
}

// A picture whose every pixel differs, with varied alpha (some zero).
Image Pattern(int width, int height) {
  std::vector<Argb> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.push_back(MakeArgb(static_cast<uint8_t>(x * 60 + y * 7), static_cast<uint8_t>(x * 37),
                                static_cast<uint8_t>(y * 91), static_cast<uint8_t>(x * y + 5)));
  return Image(width, height, std::move(pixels));
}

// The expected result of a 24-bit round trip, since that depth stores no alpha.
std::vector<Argb> Opaque(std::span<const Argb> pixels) {
  std::vector<Argb> out(pixels.begin(), pixels.end());
  for (Argb& p : out) p |= 0xFF000000;
  return out;
}

// Copies into a vector because a span has no equality operator for EXPECT_EQ.
std::vector<Argb> Pixels(const Image& image) {
  return {image.pixels().begin(), image.pixels().end()};
}

struct RoundTripCase {
  int bits;
  int width;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.bits << " bits, width " << c.width;
}

class BmpRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(BmpRoundTripTest, KeepsPixelsAndDpi) {
  const auto [bits, width] = GetParam();
  const Image image = Pattern(width, 3);
  BmpEncodeOptions options;
  options.bits_per_pixel = bits;
  options.dpi = 300;
  const auto file = EncodeBmp(image, options);
  ASSERT_TRUE(file);
  // Rows are padded to four bytes: width 3 at 24 bits is 9 bytes, stored as 12, so the file has 54
  // + 36 = 90.
  const size_t stride = (width * bits / 8 + 3) / 4 * 4;
  EXPECT_EQ(file->size(), 54 + stride * 3);

  std::string error;
  const auto decoded = DecodeBmp(*file, &error);
  ASSERT_TRUE(decoded) << error;
  ASSERT_EQ(decoded->width(), width);
  ASSERT_EQ(decoded->height(), 3);
  // At 32 bits the alpha survives because some of it is non-zero, even at width 1, where Pattern
  // gives 0, 7 and 14.
  EXPECT_EQ(Pixels(*decoded), bits == 32 ? Pixels(image) : Opaque(image.pixels()));
  // The file holds whole pixels per metre, so rounding can shift the value by half of one, which
  // is 0.0127 dpi.
  EXPECT_NEAR(decoded->dpi_x(), 300, 0.0127);
  EXPECT_NEAR(decoded->dpi_y(), 300, 0.0127);
}

// At 24 bits, widths 1, 2, 3 and 5 need 1, 2, 3 and 1 bytes of padding; 32-bit rows need none.
INSTANTIATE_TEST_SUITE_P(BitsAndOddWidths, BmpRoundTripTest,
                         ::testing::Values(RoundTripCase{32, 1}, RoundTripCase{32, 4}, RoundTripCase{24, 1},
                                           RoundTripCase{24, 2}, RoundTripCase{24, 3}, RoundTripCase{24, 5}));

TEST(BmpCodecTest, ReadsBothRowOrders) {
  // 3 x 2 at 24 bits: 9 bytes of pixels and 3 of padding per row.
  const std::vector<uint8_t> top_row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE};
  const std::vector<uint8_t> bottom_row = {10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE, 0xEE, 0xEE};
  const std::vector<Argb> expected = {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A, 0xFF0F0E0D, 0xFF121110};

  // A positive height stores the bottom row first, a negative one the top row; both must decode to
  // the same picture. The 0xEE padding would show up in the pixels if the stride were wrong.
  for (int32_t height : {2, -2}) {
    const auto image = DecodeBmp(MakeBmp([&](BmpFields& f) {
      f.width = 3;
      f.height = height;
      f.pixel_data = height > 0 ? bottom_row : top_row;
      const auto& second = height > 0 ? top_row : bottom_row;
      f.pixel_data.insert(f.pixel_data.end(), second.begin(), second.end());
    }));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height(), 2);
    EXPECT_EQ(Pixels(*image), expected) << "height field " << height;
  }
}

// With both alpha bytes 0 the picture counts as opaque. A single 0x80 makes all alpha bytes count,
// so the first pixel then stays transparent.
TEST(BmpCodecTest, ThirtyTwoBitAlphaCountsOnlyWhenSomeByteIsSet) {
  const auto file = [](uint8_t second_alpha) {
    return MakeBmp([&](BmpFields& f) {
      f.height = 1;
      f.bits = 32;
      f.pixel_data = {1, 2, 3, 0, 4, 5, 6, second_alpha};
    });
  };
  auto image = DecodeBmp(file(0));
  ASSERT_TRUE(image);
  EXPECT_EQ(Pixels(*image), (std::vector<Argb>{0xFF030201, 0xFF060504}));

  image = DecodeBmp(file(0x80));
  ASSERT_TRUE(image);
  EXPECT_EQ(Pixels(*image), (std::vector<Argb>{0x00030201, 0x80060504}));
}

TEST(BmpCodecTest, ReadsStandardBitfields) {
  // Compression 3 means that masks describe the channels. The fourth bytes 0x40 and 0x80 have no
  // mask here and must be ignored.
  const auto three_masks = [](BmpFields& f) {
    f.height = 1;
    f.bits = 32;
    f.compression = 3;
    f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    f.pixel_data = {1, 2, 3, 0x40, 4, 5, 6, 0x80};
  };
  auto image = DecodeBmp(MakeBmp(three_masks));
  ASSERT_TRUE(image);
  EXPECT_EQ(Pixels(*image), (std::vector<Argb>{0xFF030201, 0xFF060504})) << "no alpha mask: opaque";

  // These larger headers have a field for an alpha mask, so the same fourth bytes now become
  // alpha.
  for (uint32_t header_size : {108u, 124u}) {
    image = DecodeBmp(MakeBmp([&](BmpFields& f) {
      three_masks(f);
      f.header_size = header_size;
      f.masks.push_back(0xFF000000);
    }));
    ASSERT_TRUE(image) << header_size;
    EXPECT_EQ(Pixels(*image), (std::vector<Argb>{0x40030201, 0x80060504})) << header_size;
  }
}

TEST(BmpCodecTest, ReadsPalettedPixelsAndResolution) {
  const auto file = [](int32_t pixels_per_metre) {
    return MakeBmp([&](BmpFields& f) {
      f.width = 3;
      f.height = 1;
      f.bits = 8;
      f.pixels_per_metre = pixels_per_metre;
      f.colours_used = 3;
      f.palette = {0x00102030, 0x00405060, 0x00708090};
      // Three indices and one byte of padding.
      f.pixel_data = {2, 0, 1, 0};
    });
  };
  const auto image = DecodeBmp(file(11811));
  ASSERT_TRUE(image);
  // The palette entries have a zero top byte, yet the pixels come out opaque.
  EXPECT_EQ(Pixels(*image), (std::vector<Argb>{0xFF708090, 0xFF102030, 0xFF405060}));
  EXPECT_NEAR(image->dpi_x(), 300, 0.001);
  EXPECT_NEAR(image->dpi_y(), 300, 0.001);

  // A zero or negative density cannot be used, and the file must still decode.
  for (int32_t unusable : {0, -3780}) {
    const auto fallback = DecodeBmp(file(unusable));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->dpi_x(), kDefaultDpi);
    EXPECT_EQ(fallback->dpi_y(), kDefaultDpi);
  }
}

TEST(BmpCodecTest, EightBitWriterRoundTripsAGreyPalette) {
  std::vector<Argb> grey(256);
  for (int i = 0; i < 256; ++i) grey[i] = MakeArgb(0xFF, i, i, i);
  const std::vector<uint8_t> indices = {0, 1, 2, 3, 4, 250, 251, 252, 253, 254, 255, 128, 64, 32, 16};
  const auto file = EncodeBmp8(indices, 5, 3, grey, 200);
  ASSERT_TRUE(file);
  // Width 5 is padded to 8 bytes a row: 54 + 1024 + 24 = 1102.
  EXPECT_EQ(file->size(), 54u + 256 * 4 + 8 * 3);

  const auto image = DecodeBmp(*file);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width(), 5);
  for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(image->pixels()[i], grey[indices[i]]) << i;
  EXPECT_NEAR(image->dpi_x(), 200, 0.0127);
}

TEST(BmpCodecTest, EightBitWriterStoresOnlyTheGivenPalette) {
  const std::vector<Argb> palette = {0xFFFF0000, 0xFF00FF00};
  const auto file = EncodeBmp8(std::vector<uint8_t>{1, 0, 0, 1}, 2, 2, palette);
  ASSERT_TRUE(file);
  // Two colours take 8 bytes and each row of two indices is padded to 4, which gives 70.
  EXPECT_EQ(file->size(), 54u + 2 * 4 + 4 * 2);
  const auto image = DecodeBmp(*file);
  ASSERT_TRUE(image);
  EXPECT_EQ(Pixels(*image), (std::vector<Argb>{0xFF00FF00, 0xFFFF0000, 0xFFFF0000, 0xFF00FF00}));
}

TEST(BmpCodecTest, WritersRefuseBadInput) {
  const Image image = Pattern(2, 2);
  const std::vector<Argb> palette = {0xFF000000, 0xFFFFFFFF};
  const std::vector<uint8_t> four = {0, 1, 1, 0};
  std::string error;
  EXPECT_FALSE(EncodeBmp(Image(), {}, &error));
  EXPECT_EQ(error, "empty image");
  BmpEncodeOptions options;
  options.bits_per_pixel = 16;
  EXPECT_FALSE(EncodeBmp(image, options, &error));
  EXPECT_THAT(error, HasSubstr("bit depth"));
  // 1e12 dpi would be about 3.9e13 pixels per metre, too many for the 32-bit field.
  for (double dpi : {0.0, -72.0, std::numeric_limits<double>::quiet_NaN(), 1e12}) {
    options = BmpEncodeOptions();
    options.dpi = dpi;
    EXPECT_FALSE(EncodeBmp(image, options, &error)) << dpi;
    EXPECT_EQ(error, "invalid dpi");
  }
  EXPECT_FALSE(EncodeBmp8(std::vector<uint8_t>{0, 1, 2, 0}, 2, 2, palette, 96, &error));
  EXPECT_EQ(error, "palette index out of range");
  // In turn: four indices for six pixels, an empty palette, 257 colours, and a side one past the
  // limit with a matching number of indices.
  EXPECT_FALSE(EncodeBmp8(four, 3, 2, palette, 96, &error));
  EXPECT_FALSE(EncodeBmp8(four, 2, 2, {}, 96, &error));
  EXPECT_FALSE(EncodeBmp8(four, 2, 2, std::vector<Argb>(257), 96, &error));
  EXPECT_FALSE(EncodeBmp8(std::vector<uint8_t>(kMaxImageSide + 1), kMaxImageSide + 1, 1, palette, 96, &error));
}

// `error` need only be part of the message. `name` ends up in the test's name, so it must be
// unique and fit an identifier.
struct MalformedCase {
  const char* name;
  std::function<void(BmpFields&)> edit;
  const char* error;
};

// Prints the name alone, as a std::function has no readable form.
void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(BmpMalformedTest, IsRefused) {
  std::string error;
  EXPECT_FALSE(DecodeBmp(MakeBmp(GetParam().edit), &error));
  EXPECT_THAT(error, HasSubstr(GetParam().error));
}

// Two rows of 6 pixel bytes and 2 padding bytes.
const std::vector<uint8_t> kTwoByTwo24(16, 0x55);

// A valid 2 x 2, 24-bit file after `edit`.
std::function<void(BmpFields&)> Valid(std::function<void(BmpFields&)> edit) {
  // Captures a copy of `edit`, since the returned function runs after the argument is gone. The
  // pixel data is set first so that an edit can shorten or replace it.
  return [edit](BmpFields& f) {
    f.pixel_data = kTwoByTwo24;
    edit(f);
  };
}

// Several cases sit on arithmetic edges. The most negative height has no positive 32-bit
// counterpart. Offset 0xFFFFFFF0 plus 16 bytes of pixels wraps to 0 in 32 bits. Sides of 8192 are
// allowed, but claim 268435456 bytes where 16 exist. Cutting the data to 14 bytes leaves all
// pixels and drops just the last padding. With 8 bits and no colour count, the format implies 256
// palette entries, which are not there.
INSTANTIATE_TEST_SUITE_P(
    Cases, BmpMalformedTest,
    ::testing::Values(
        MalformedCase{"CoreHeader", Valid([](BmpFields& f) { f.header_size = 12; }), "unsupported BMP header size"},
        MalformedCase{"Planes", Valid([](BmpFields& f) { f.planes = 2; }), "planes"},
        MalformedCase{"SixteenBits", Valid([](BmpFields& f) { f.bits = 16; }), "bit depth"},
        MalformedCase{"RunLength", Valid([](BmpFields& f) { f.bits = 8, f.compression = 1; }), "compression"},
        MalformedCase{"BitfieldsAt24Bits", Valid([](BmpFields& f) {
                        // The masks are the standard ones, so the depth of 24 is the sole reason
                        // to refuse.
                        f.compression = 3, f.masks = {0xFF0000, 0xFF00, 0xFF};
                      }),
                      "compression"},
        MalformedCase{"SwappedMasks", Valid([](BmpFields& f) {
                        // Red and blue are exchanged compared with the order that
                        // ReadsStandardBitfields accepts.
                        f.bits = 32, f.compression = 3, f.masks = {0xFF, 0xFF00, 0xFF0000};
                      }),
                      "bit masks"},
        MalformedCase{"ZeroWidth", Valid([](BmpFields& f) { f.width = 0; }), "positive"},
        MalformedCase{"ZeroHeight", Valid([](BmpFields& f) { f.height = 0; }), "positive"},
        MalformedCase{"Wide", Valid([](BmpFields& f) { f.width = 8193, f.height = 1; }), "image larger than 8192 px"},
        MalformedCase{"Huge", Valid([](BmpFields& f) { f.width = f.height = 100000; }), "image larger than 8192 px"},
        MalformedCase{"MostNegativeHeight", Valid([](BmpFields& f) { f.height = std::numeric_limits<int32_t>::min(); }),
                      "image larger than 8192 px"},
        MalformedCase{"MaxSidesWithoutData", Valid([](BmpFields& f) { f.width = 8192, f.height = -8192, f.bits = 32; }),
                      "truncated BMP pixel data"},
        MalformedCase{"LastRowPaddingMissing", Valid([](BmpFields& f) { f.pixel_data.resize(14); }),
                      "truncated BMP pixel data"},
        MalformedCase{"OffsetPastEnd", Valid([](BmpFields& f) { f.pixel_offset = 0xFFFFFFF0; }),
                      "truncated BMP pixel data"},
        MalformedCase{"OffsetInsideHeader", Valid([](BmpFields& f) { f.pixel_offset = 20; }), "overlaps the headers"},
        MalformedCase{"HugePalette", Valid([](BmpFields& f) { f.bits = 8, f.colours_used = 257; }),
                      "palette larger than 256"},
        MalformedCase{"MissingPalette", Valid([](BmpFields& f) { f.bits = 8; }), "truncated BMP palette"},
        MalformedCase{"IndexPastPalette", Valid([](BmpFields& f) {
                        // Index 2 is the second pixel of the second stored row, one past a palette
                        // of two; the zeros after it are padding.
                        f.bits = 8, f.colours_used = 2, f.palette = {0, 0}, f.pixel_data = {0, 1, 0, 0, 1, 2, 0, 0};
                      }),
                      "palette index out of range"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(BmpCodecTest, RefusesAForeignSignature) {
  std::vector<uint8_t> file = MakeBmp(Valid([](BmpFields&) {}));
  file[0] = 'P';
  std::string error;
  EXPECT_FALSE(DecodeBmp(file, &error));
  EXPECT_EQ(error, "not a BMP file");
}

// The three files cover plain 24-bit rows, a palette, and masks inside a 124-byte header.
TEST(BmpCodecTest, EveryTruncationIsRefused) {
  BmpEncodeOptions rgb;
  rgb.bits_per_pixel = 24;
  const std::vector<std::vector<uint8_t>> files = {
      *EncodeBmp(Pattern(3, 2), rgb),
      *EncodeBmp8(std::vector<uint8_t>{0, 1, 1}, 3, 1, std::vector<Argb>{0xFF000000, 0xFFFFFFFF}),
      MakeBmp([](BmpFields& f) {
        f.header_size = 124, f.width = f.height = 1, f.bits = 32, f.compression = 3;
        f.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        f.pixel_data = {1, 2, 3, 4};
      }),
  };
  for (const auto& file : files) {
    // The whole file must decode first, so that a refusal below can be put down to the cut.
    ASSERT_TRUE(DecodeBmp(file));
    for (size_t length = 0; length < file.size(); ++length) {
      std::string error;
      EXPECT_FALSE(DecodeBmp(std::span(file).first(length), &error)) << length;
      // This holds from length 0 on, so a file too short for its signature must be reported as
      // truncated and not as foreign.
      EXPECT_THAT(error, HasSubstr("truncated")) << length;
    }
  }
}

}  // namespace
}  // namespace qz::imaging
