/*
 * Checks the PNG encoder and decoder by exact round trips and with files assembled by hand. Ihdr,
 * Idat and Plte produce chunks through Chunk, which adds length and CRC, and Png puts the
 * signature in front of them. This gives the decoder tests full control over colour type, depth,
 * interlacing and resolution. Malformed files are either built from unsuitable chunks or made by
 * patching a good file with WithByte or WithLength, which leave the checksums as they were.
 */
#include "imaging/png_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <limits>

namespace qz::imaging {
namespace {

using ::testing::HasSubstr;

// Builds PNG files chunk by chunk, so that tests control every field and can
// produce colour types and faults the encoder never writes.
using Bytes = std::vector<uint8_t>;

// PNG integers are big-endian, so the highest byte goes first: 300 becomes 0, 0, 1, 44.
void Append32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// `type` must have at least four characters, of which the first four are used. The length field
// counts the data only, while the CRC covers type and data but not the length.
Bytes Chunk(const char* type, const Bytes& data) {
  Bytes out;
  Append32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // crc32 returns its initial value when given a null pointer, and an empty vector may have one.
  // Without this check an empty chunk such as IEND could lose the CRC of its type.
  if (!data.empty()) crc = crc32(crc, data.data(), data.size());
  Append32(out, static_cast<uint32_t>(crc));
  return out;
}

Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour_type, uint8_t interlace = 0) {
  Bytes data;
  Append32(data, width);
  Append32(data, height);
  // The two zeros are the compression and filter methods, the only values PNG defines for them.
  data.insert(data.end(), {depth, colour_type, 0, 0, interlace});
  return Chunk("IHDR", data);
}

// Compresses scanlines given without their filter byte (filter 0 is added).
Bytes Idat(const std::vector<Bytes>& rows) {
  Bytes raw;
  for (const Bytes& row : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // compress needs room for the worst case and then sets `size` to the bytes actually written, so
  // the buffer is cut to that length afterwards.
  uLongf size = compressBound(raw.size());
  Bytes compressed(size);
  compress(compressed.data(), &size, raw.data(), raw.size());
  compressed.resize(size);
  return Chunk("IDAT", compressed);
}

Bytes Png(const std::vector<Bytes>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// Must stay above kGrey2x2, which uses it during static initialisation; objects in one source file
// are initialised in order of definition.
const Bytes kIend = Chunk("IEND", {});

std::vector<Argb> Pixels(const Image& image) {
  // Copies the pixels into a vector, so that EXPECT_EQ can compare whole pictures by value.
  return {image.pixels().begin(), image.pixels().end()};
}

Image Pattern(int width, int height) {
  // Alpha is an even number plus 1, and wrapping at 256 keeps it odd, so it is never 0. The exact
  // round trip depends on this, because the encoder replaces the colour of fully transparent
  // pixels.
  std::vector<Argb> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.push_back(MakeArgb(static_cast<uint8_t>(x * 50 + y * 20 + 1), static_cast<uint8_t>(x * 37),
                                static_cast<uint8_t>(y * 91), static_cast<uint8_t>(x * y + 5)));
  return Image(width, height, std::move(pixels));
}

TEST(PngCodecTest, RoundTripsPixelsAndDpiAtEveryCompressionLevel) {
  const Image image = Pattern(7, 5);
  for (int level : {0, 6, 9}) {
    PngEncodeOptions options;
    options.dpi = 300;
    options.compression_level = level;
    const auto file = EncodePng(image, options);
    ASSERT_TRUE(file) << level;
    std::string error;
    const auto decoded = DecodePng(*file, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(Pixels(*decoded), Pixels(image)) << level;
    // PNG stores whole pixels per metre. 300 dpi is 11811.02, stored as 11811, and rounding can be
    // off by half a unit: 0.5 * 0.0254 = 0.0127 dpi.
    EXPECT_NEAR(decoded->dpi_x(), 300, 0.0127);
    EXPECT_NEAR(decoded->dpi_y(), 300, 0.0127);
  }
}

TEST(PngCodecTest, WritesFullyTransparentPixelsAsTransparentWhite) {
  // Alpha 1 is the nearest value to fully transparent, and its colour must survive unchanged.
  const Image image(3, 1, {0x00123456, 0x01123456, 0x00000000});
  const auto decoded = DecodePng(*EncodePng(image, {}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(Pixels(*decoded), (std::vector<Argb>{0x00FFFFFF, 0x01123456, 0x00FFFFFF}));
  // Pictures that differ only in the colour under alpha 0 must give identical files, byte for
  // byte.
  EXPECT_EQ(*EncodePng(image, {}), *EncodePng(Image(3, 1, {0x00FFFFFF, 0x01123456, 0x00ABCDEF}), {}));
}

TEST(PngCodecTest, WriterRefusesBadInput) {
  std::string error;
  EXPECT_FALSE(EncodePng(Image(), {}, &error));
  EXPECT_EQ(error, "empty image");
  const Image image = Pattern(2, 2);
  // -1 is zlib's own code for its default level, yet the encoder must refuse it like any other
  // value outside 0 to 9.
  for (int level : {-1, 10}) {
    PngEncodeOptions options;
    options.compression_level = level;
    EXPECT_FALSE(EncodePng(image, options, &error)) << level;
    EXPECT_THAT(error, HasSubstr("compression level"));
  }
  // 1e12 is finite and positive, but in pixels per metre it is about 3.9e13, far beyond a 32-bit
  // field.
  for (double dpi : {0.0, -1.0, std::numeric_limits<double>::infinity(), 1e12}) {
    PngEncodeOptions options;
    options.dpi = dpi;
    EXPECT_FALSE(EncodePng(image, options, &error)) << dpi;
    EXPECT_EQ(error, "invalid dpi");
  }
}

struct LayoutCase {
  const char* name;
  Bytes file;
  std::vector<Argb> expected;  // one row
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class PngLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PngLayoutTest, DecodesToEightBitRgba) {
  std::string error;
  const auto image = DecodePng(GetParam().file, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->height(), 1);
  EXPECT_EQ(Pixels(*image), GetParam().expected);
}

Bytes Plte(std::initializer_list<uint8_t> rgb) {
  return Chunk("PLTE", rgb);
}

// Samples below 8 bits are packed from the high bit down and stretched to the full range:
// 0b00011011 holds 0, 1, 2, 3, which become 0x00, 0x55, 0xAA, 0xFF. A tRNS colour makes matching
// pixels transparent but keeps their colour. For a palette, tRNS lists alphas by index and may be
// shorter than the palette, so entry 0 gets 0x80 and the others stay opaque.
INSTANTIATE_TEST_SUITE_P(
    ColourTypesAndDepths, PngLayoutTest,
    ::testing::Values(
        LayoutCase{"Grey1", Png({Ihdr(3, 1, 1, 0), Idat({{0b10100000}}), kIend}), {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
        LayoutCase{"Grey2",
                   Png({Ihdr(4, 1, 2, 0), Idat({{0b00011011}}), kIend}),
                   {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}},
        LayoutCase{
            "Grey16", Png({Ihdr(2, 1, 16, 0), Idat({{0x80, 0x80, 0xFF, 0xFF}}), kIend}), {0xFF808080, 0xFFFFFFFF}},
        LayoutCase{"GreyWithTrns",
                   Png({Ihdr(2, 1, 8, 0), Chunk("tRNS", {0, 7}), Idat({{7, 9}}), kIend}),
                   {0x00070707, 0xFF090909}},
        LayoutCase{"GreyAlpha", Png({Ihdr(2, 1, 8, 4), Idat({{10, 0x80, 20, 0xFF}}), kIend}), {0x800A0A0A, 0xFF141414}},
        LayoutCase{"RgbWithTrns",
                   Png({Ihdr(2, 1, 8, 2), Chunk("tRNS", {0, 1, 0, 2, 0, 3}), Idat({{1, 2, 3, 1, 2, 4}}), kIend}),
                   {0x00010203, 0xFF010204}},
        LayoutCase{"Rgba16",
                   Png({Ihdr(1, 1, 16, 6), Idat({{0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80, 0x40, 0x40}}), kIend}),
                   {0x40FF0080}},
        LayoutCase{"Palette2WithTrns",
                   Png({Ihdr(3, 1, 2, 3), Plte({255, 0, 0, 0, 255, 0, 0, 0, 255}), Chunk("tRNS", {0x80}),
                        Idat({{0b00011000}}), kIend}),
                   {0x80FF0000, 0xFF00FF00, 0xFF0000FF}},
        LayoutCase{"Palette8",
                   Png({Ihdr(2, 1, 8, 3), Plte({1, 2, 3, 4, 5, 6}), Idat({{1, 0}}), kIend}),
                   {0xFF040506, 0xFF010203}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(PngCodecTest, DecodesInterlacedFiles) {
  // Adam7 passes as (first column, first row, column step, row step).
  static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  // One more than the 8 x 8 Adam7 tile, so the passes also run into a partial tile. Each pass has
  // at least one column, which matters because the loop below writes a filter byte per row even if
  // no pixel follows.
  constexpr int kSide = 9;
  // Gives each pixel its own grey value from 0 to 80, so a pixel put in the wrong place is
  // noticed.
  const auto value = [](int x, int y) { return static_cast<uint8_t>(y * kSide + x); };
  Bytes raw;
  for (const auto& pass : kPass) {
    for (int y = pass[1]; y < kSide; y += pass[3]) {
      // Each row of each pass is a scanline with its own filter byte, and all passes share one
      // compressed stream.
      raw.push_back(0);
      for (int x = pass[0]; x < kSide; x += pass[2]) raw.push_back(value(x, y));
    }
  }
  uLongf size = compressBound(raw.size());
  Bytes compressed(size);
  compress(compressed.data(), &size, raw.data(), raw.size());
  compressed.resize(size);

  std::string error;
  const auto image = DecodePng(Png({Ihdr(kSide, kSide, 8, 0, 1), Chunk("IDAT", compressed), kIend}), &error);
  ASSERT_TRUE(image) << error;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      EXPECT_EQ(image->pixel(x, y), MakeArgb(0xFF, value(x, y), value(x, y), value(x, y)));
}

TEST(PngCodecTest, ReadsResolutionOnlyInPixelsPerMetre) {
  const auto with_phys = [](uint32_t x, uint32_t y, uint8_t unit) {
    Bytes data;
    Append32(data, x);
    Append32(data, y);
    data.push_back(unit);
    return Png({Ihdr(1, 1, 8, 0), Chunk("pHYs", data), Idat({{0}}), kIend});
  };
  // 11811 * 0.0254 = 299.9994 and 3780 * 0.0254 = 96.012, hence the wider tolerance for the
  // second.
  auto image = DecodePng(with_phys(11811, 3780, 1));
  ASSERT_TRUE(image);
  EXPECT_NEAR(image->dpi_x(), 300, 0.001);
  EXPECT_NEAR(image->dpi_y(), 96, 0.02);
  // An unknown unit, a zero density and a missing pHYs chunk all have to give the default.
  for (const Bytes& file :
       {with_phys(11811, 11811, 0), with_phys(0, 0, 1), Png({Ihdr(1, 1, 8, 0), Idat({{0}}), kIend})}) {
    image = DecodePng(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->dpi_x(), kDefaultDpi);
    EXPECT_EQ(image->dpi_y(), kDefaultDpi);
  }
}

struct MalformedCase {
  const char* name;
  Bytes file;
  const char* error;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class PngMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(PngMalformedTest, IsRefused) {
  std::string error;
  EXPECT_FALSE(DecodePng(GetParam().file, &error));
  EXPECT_THAT(error, HasSubstr(GetParam().error));
}

// Works on its own copy, so kGrey2x2 stays intact for the other cases. `at` must lie inside the
// file.
Bytes WithByte(Bytes file, size_t at, uint8_t value) {
  file[at] = value;
  return file;
}

// `chunk_at` is the offset of the chunk's first byte, where its big-endian length is stored.
Bytes WithLength(Bytes file, size_t chunk_at, uint32_t length) {
  for (int i = 0; i < 4; ++i) file[chunk_at + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  return file;
}

const Bytes kGrey2x2 = Png({Ihdr(2, 2, 8, 0), Idat({{1, 2}, {3, 4}}), kIend});

// Offsets follow from the chunk sizes. The signature takes 8 bytes and IHDR 25, so the header CRC
// starts at 8 + 4 + 4 + 13 = 29 and the next chunk at 33. IEND takes the last 12 bytes, so size -
// 13 is the final byte of the IDAT checksum. "Huge" and "BeyondFormatRange" carry no image data
// and still expect the size message, so the sides must be judged from the header.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngMalformedTest,
    ::testing::Values(
        MalformedCase{"Signature", WithByte(kGrey2x2, 1, 'Q'), "not a PNG file"},
        MalformedCase{"Wide", Png({Ihdr(8193, 1, 8, 0), Idat({Bytes(8193)}), kIend}), "image larger than 8192 px"},
        MalformedCase{"Huge", Png({Ihdr(100000, 100000, 8, 6), kIend}), "image larger than 8192 px"},
        MalformedCase{"BeyondFormatRange", Png({Ihdr(0xFFFFFFFF, 1, 8, 6), kIend}), "image larger than 8192 px"},
        MalformedCase{"ZeroWidth", Png({Ihdr(0, 1, 8, 0), Idat({{}}), kIend}), "PNG: "},
        MalformedCase{"BitDepth3", Png({Ihdr(1, 1, 3, 0), Idat({{0}}), kIend}), "PNG: "},
        MalformedCase{"HeaderCrc", WithByte(kGrey2x2, 29, kGrey2x2[29] ^ 1), "CRC"},
        MalformedCase{"DataCrc", WithByte(kGrey2x2, kGrey2x2.size() - 13, kGrey2x2[kGrey2x2.size() - 13] ^ 1), "CRC"},
        MalformedCase{"NoImageData", Png({Ihdr(2, 2, 8, 0), kIend}), "PNG: "},
        MalformedCase{"TooFewRows", Png({Ihdr(2, 2, 8, 0), Idat({{1, 2}}), kIend}), "PNG: "},
        MalformedCase{"PaletteMissing", Png({Ihdr(2, 1, 8, 3), Idat({{0, 0}}), kIend}), "PNG: "},
        MalformedCase{"NoEnd", Png({Ihdr(2, 2, 8, 0), Idat({{1, 2}, {3, 4}})}), "truncated PNG data"},
        MalformedCase{"AncillaryChunkPastTheEnd",
                      WithLength(Png({Ihdr(2, 2, 8, 0), Chunk("sPLT", Bytes(16))}), 33, 0x73737373),
                      "truncated PNG data"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(PngCodecTest, EveryTruncationIsRefused) {
  const Bytes file = *EncodePng(Pattern(4, 3), {});
  ASSERT_TRUE(DecodePng(file));
  for (size_t length = 0; length < file.size(); ++length) {
    std::string error;
    EXPECT_FALSE(DecodePng(std::span(file).first(length), &error)) << length;
    // Below 8 bytes the signature is incomplete; from there on each cut, even inside the final
    // IEND chunk, must count as truncation.
    EXPECT_EQ(error, length < 8 ? "not a PNG file" : "truncated PNG data") << length;
  }
}

}  // namespace
}  // namespace qz::imaging
