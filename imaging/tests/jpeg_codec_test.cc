/*
 * Checks the JPEG encoder and decoder against each other and against files written directly with
 * libjpeg. Round trips pass an encoded gradient through DecodeJpeg and compare channels within a
 * tolerance, because JPEG is lossy. Grey, progressive, RGB-stored and CMYK files come from
 * WriteWithLibjpeg, while the density cases and several malformed ones patch bytes of an encoded
 * file, at offsets fixed by the format or found with FindMarker. Tables of cases drive the
 * parameterised suites, and refused files are told apart by their error text.
 */
#include "imaging/jpeg_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

// jpeglib.h needs FILE and size_t declared first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace qz::imaging {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// A smooth picture, which JPEG keeps close to the original.
Image Gradient(int width, int height, uint8_t alpha = 0xFF) {
  // The channel formulas must stay within a byte, or a wrap would put a hard edge into the picture
  // and raise the JPEG error. Red reaches 252 at x = 53 and green reaches 0 at y = 40, so 54 x 41
  // is the largest size without a wrap.
  std::vector<Argb> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.push_back(MakeArgb(alpha, static_cast<uint8_t>(40 + x * 4), static_cast<uint8_t>(200 - y * 5),
                                static_cast<uint8_t>(90 + x + y)));
  return Image(width, height, std::move(pixels));
}

// Gives the largest difference in red, green or blue over all pixels; alpha is left out, so
// callers check it with AllOpaque. The loop runs over the pixels of `a`, so `b` must have at least
// as many.
int MaxChannelError(const Image& a, const Image& b) {
  int worst = 0;
  for (size_t i = 0; i < a.pixels().size(); ++i) {
    const Argb p = a.pixels()[i];
    const Argb q = b.pixels()[i];
    worst = std::max(
        {worst, std::abs(RedOf(p) - RedOf(q)), std::abs(GreenOf(p) - GreenOf(q)), std::abs(BlueOf(p) - BlueOf(q))});
  }
  return worst;
}

bool AllOpaque(const Image& image) {
  return std::all_of(image.pixels().begin(), image.pixels().end(), [](Argb p) { return AlphaOf(p) == 0xFF; });
}

// Writes a file with libjpeg directly, for layouts the encoder never writes.
struct LibjpegLayout {
  // Colour space of the samples handed to libjpeg; `components` must match it, as in 1 for grey, 3
  // for RGB and 4 for CMYK.
  J_COLOR_SPACE space = JCS_RGB;
  int components = 3;
  bool progressive = false;
  bool jfif = true;
  std::optional<J_COLOR_SPACE> stored;  // colour space in the file, if not the default
  std::vector<jpeg_scan_info> scans;    // custom scan script when not empty
};

// Takes tightly packed samples, width * height * components bytes from the top row down. The
// standard libjpeg error handler ends the process on a fatal error, so a layout that libjpeg
// rejects stops the whole test run instead of failing one test.
Bytes WriteWithLibjpeg(int width, int height, const Bytes& samples, const LibjpegLayout& layout) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = layout.components;
  cinfo.in_color_space = layout.space;
  // Needs in_color_space to be set already, and resets the other parameters, so each adjustment
  // from the layout has to come after it.
  jpeg_set_defaults(&cinfo);
  // Quality 100 keeps quantisation loss to a minimum, which is what lets the layout test demand a
  // match within 3 per channel.
  jpeg_set_quality(&cinfo, 100, TRUE);
  cinfo.write_JFIF_header = layout.jfif;
  if (layout.stored) jpeg_set_colorspace(&cinfo, *layout.stored);  // with an Adobe marker, without JFIF
  if (layout.progressive) jpeg_simple_progression(&cinfo);
  if (!layout.scans.empty()) {
    // Replaces a script set by jpeg_simple_progression. libjpeg keeps only the pointer, so the
    // vector in `layout` must stay alive and unchanged until compression is finished.
    cinfo.scan_info = layout.scans.data();
    cinfo.num_scans = static_cast<int>(layout.scans.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < height; ++y) {
    // JSAMPROW is not const, but the compressor only reads the row, so casting away const does not
    // change the samples.
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + size_t{static_cast<unsigned>(y * width * layout.components)});
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The buffer and its size are final only after jpeg_finish_compress. jpeg_mem_dest allocated the
  // memory with malloc and leaves it to the caller, hence the copy followed by free.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Samples rise along x, y and the component, so swapped channels or shifted rows show up. The
// largest value for 19 x 11 with 3 components is 30 + 108 + 30 + 80 = 248, which still fits in a
// byte.
Bytes GradientSamples(int width, int height, int components) {
  Bytes samples;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) samples.push_back(static_cast<uint8_t>(30 + x * 6 + y * 3 + c * 40));
  return samples;
}

// Offset of the byte after the first FF `marker`.
size_t FindMarker(const Bytes& file, uint8_t marker) {
  // The result points at the two-byte segment length that follows the marker. A match gives at
  // least 2, so 0 can only mean that the marker is absent.
  for (size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == marker) return i + 2;
  return 0;
}

TEST(JpegCodecTest, RoundTripsWithinTolerance) {
  const Image image = Gradient(37, 21);  // not a multiple of the 16 x 16 block
  for (int quality : {75, 95}) {
    JpegEncodeOptions options;
    options.quality = quality;
    const auto file = EncodeJpeg(image, options);
    ASSERT_TRUE(file);
    std::string error;
    const auto decoded = DecodeJpeg(*file, &error);
    ASSERT_TRUE(decoded) << error;
    ASSERT_EQ(decoded->width(), 37);
    ASSERT_EQ(decoded->height(), 21);
    // Stronger quantisation at quality 75 loses more detail, so it is allowed twice the error of
    // quality 95.
    EXPECT_LE(MaxChannelError(image, *decoded), quality == 95 ? 6 : 12) << quality;
    EXPECT_TRUE(AllOpaque(*decoded));
  }
}

TEST(JpegCodecTest, DropsAlphaWithoutTouchingColour) {
  // Alpha 0 with visible colours: an encoder that multiplied colour by alpha would write black,
  // and green, which is at least 125 here, would miss the tolerance of 10 by far.
  const Image transparent = Gradient(16, 16, 0x00);
  const auto decoded = DecodeJpeg(*EncodeJpeg(transparent, {}));
  ASSERT_TRUE(decoded);
  EXPECT_LE(MaxChannelError(transparent, *decoded), 10);
  EXPECT_TRUE(AllOpaque(*decoded));
}

TEST(JpegCodecTest, RoundTripsDpiRounded) {
  // JFIF stores density as whole numbers, so 300.4 comes back as 300.
  for (double dpi : {72.0, 300.4, 1200.0}) {
    JpegEncodeOptions options;
    options.dpi = dpi;
    const auto decoded = DecodeJpeg(*EncodeJpeg(Gradient(8, 8), options));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->dpi_x(), std::round(dpi));
    EXPECT_EQ(decoded->dpi_y(), std::round(dpi));
  }
}

struct DensityCase {
  uint8_t unit;
  uint16_t x;
  uint16_t y;
  double dpi_x;
  double dpi_y;
};

void PrintTo(const DensityCase& c, std::ostream* os) {
  *os << "unit " << int{c.unit} << ", " << c.x << " x " << c.y;
}

class JpegDensityTest : public ::testing::TestWithParam<DensityCase> {};

TEST_P(JpegDensityTest, GivesDpi) {
  Bytes file = *EncodeJpeg(Gradient(8, 8), {});
  // Confirms the fixed layout that the patches below rely on: start marker (2 bytes), APP0 marker
  // (2), length (2), then the identifier with its closing zero at 6 to 10 and the version at 11
  // and 12. The density unit follows at 13.
  ASSERT_EQ(std::memcmp(file.data() + 6, "JFIF", 5), 0);
  const DensityCase& c = GetParam();
  file[13] = c.unit;
  // Densities are stored high byte first, so 300 (0x012C) becomes 0x01, 0x2C.
  file[14] = static_cast<uint8_t>(c.x >> 8);
  file[15] = static_cast<uint8_t>(c.x);
  file[16] = static_cast<uint8_t>(c.y >> 8);
  file[17] = static_cast<uint8_t>(c.y);
  const auto image = DecodeJpeg(file);
  ASSERT_TRUE(image);
  EXPECT_DOUBLE_EQ(image->dpi_x(), c.dpi_x);
  EXPECT_DOUBLE_EQ(image->dpi_y(), c.dpi_y);
}

// Unit 1 is dots per inch and is taken as is. Unit 2 is dots per centimetre, so 100 gives 100 *
// 2.54 = 254 and 40 gives 101.6. Unit 0 states only an aspect ratio and a density of 0 is
// meaningless, so both fall back to the default.
INSTANTIATE_TEST_SUITE_P(Units, JpegDensityTest,
                         ::testing::Values(DensityCase{1, 300, 150, 300, 150}, DensityCase{2, 100, 40, 254, 101.6},
                                           DensityCase{0, 300, 300, kDefaultDpi, kDefaultDpi},
                                           DensityCase{1, 0, 0, kDefaultDpi, kDefaultDpi}));

struct LayoutCase {
  const char* name;
  LibjpegLayout layout;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class JpegLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JpegLayoutTest, DecodesToOpaqueRgb) {
  const LibjpegLayout& layout = GetParam().layout;
  const Bytes samples = GradientSamples(19, 11, layout.components);
  std::string error;
  const auto image = DecodeJpeg(WriteWithLibjpeg(19, 11, samples, layout), &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->width(), 19);
  ASSERT_EQ(image->height(), 11);
  EXPECT_TRUE(AllOpaque(*image));
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 19; ++x) {
      const uint8_t* s = &samples[(y * 19 + x) * layout.components];
      const Argb p = image->pixel(x, y);
      // Step between the samples compared with red, green and blue. With one component it is 0, so
      // all three channels are checked against the same grey sample; otherwise they are checked
      // against samples 0, 1 and 2.
      const int c = layout.components == 1 ? 0 : 1;
      EXPECT_NEAR(RedOf(p), s[0], 3) << x << "," << y;
      EXPECT_NEAR(GreenOf(p), s[c], 3) << x << "," << y;
      EXPECT_NEAR(BlueOf(p), s[2 * c], 3) << x << "," << y;
    }
  }
}

LibjpegLayout Grey() {
  LibjpegLayout layout;
  layout.space = JCS_GRAYSCALE;
  layout.components = 1;
  return layout;
}

LibjpegLayout Progressive(LibjpegLayout layout) {
  layout.progressive = true;
  return layout;
}

LibjpegLayout StoredAsRgb() {
  LibjpegLayout layout;
  layout.stored = JCS_RGB;
  return layout;
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegLayoutTest,
                         ::testing::Values(LayoutCase{"Grey", Grey()},
                                           LayoutCase{"GreyProgressive", Progressive(Grey())},
                                           LayoutCase{"YCbCrProgressive", Progressive(LibjpegLayout())},
                                           LayoutCase{"StoredAsRgb", StoredAsRgb()}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(JpegCodecTest, WithoutJfifAssumesDefaultDpi) {
  LibjpegLayout layout;
  // Leaves the file with no density field at all, unlike the unit 0 case, where the field exists
  // but gives no absolute size.
  layout.jfif = false;
  const auto image = DecodeJpeg(WriteWithLibjpeg(4, 4, GradientSamples(4, 4, 3), layout));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->dpi_x(), kDefaultDpi);
  EXPECT_EQ(image->dpi_y(), kDefaultDpi);
}

TEST(JpegCodecTest, WriterRefusesBadInput) {
  std::string error;
  EXPECT_FALSE(EncodeJpeg(Image(), {}, &error));
  EXPECT_EQ(error, "empty image");
  // The values sit directly outside the range 1 to 100.
  for (int quality : {0, 101}) {
    JpegEncodeOptions options;
    options.quality = quality;
    EXPECT_FALSE(EncodeJpeg(Gradient(2, 2), options, &error)) << quality;
    EXPECT_THAT(error, HasSubstr("quality"));
  }
  // The limits apply to the rounded value: 0.4 becomes 0, and 65535.6 becomes 65536, one more than
  // the 16-bit density field can hold. NaN needs its own case because ordinary comparisons with it
  // are false.
  for (double dpi : {0.0, 0.4, -96.0, 65535.6, std::numeric_limits<double>::quiet_NaN()}) {
    JpegEncodeOptions options;
    options.dpi = dpi;
    EXPECT_FALSE(EncodeJpeg(Gradient(2, 2), options, &error)) << dpi;
    EXPECT_EQ(error, "invalid dpi");
  }
}

struct MalformedCase {
  const char* name;
  // A function rather than bytes, so the file is built inside the test that uses it.
  std::function<Bytes()> file;
  const char* error;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class JpegMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(JpegMalformedTest, IsRefused) {
  std::string error;
  EXPECT_FALSE(DecodeJpeg(GetParam().file(), &error));
  // Matches part of the message, so cases that expect just "JPEG: " check the prefix and leave the
  // wording after it open.
  EXPECT_THAT(error, HasSubstr(GetParam().error));
}

// The encoder's 16 x 8 file with the start-of-frame sides replaced.
Bytes WithSides(uint16_t width, uint16_t height) {
  Bytes file = *EncodeJpeg(Gradient(16, 8), {});
  // From the offset found, the frame header holds the length (2 bytes), precision (1), height (2)
  // and width (2), with height before width. A width of 8193 is 0x2001 and is written as 0x20,
  // 0x01. The compressed data still describes 16 x 8 pixels.
  const size_t sof = FindMarker(file, 0xC0);
  file[sof + 3] = static_cast<uint8_t>(height >> 8);
  file[sof + 4] = static_cast<uint8_t>(height);
  file[sof + 5] = static_cast<uint8_t>(width >> 8);
  file[sof + 6] = static_cast<uint8_t>(width);
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegMalformedTest,
    ::testing::Values(MalformedCase{"Signature",
                                    [] {
                                      // Begins with the start-of-image marker, but the third byte
                                      // is not the 0xFF that opens the next marker.
                                      return Bytes{0xFF, 0xD8, 0x00, 0x00};
                                    },
                                    "not a JPEG file"},
                      MalformedCase{"Wide", [] { return WithSides(8193, 8); }, "image larger than 8192 px"},
                      MalformedCase{"Huge", [] { return WithSides(65500, 65500); }, "image larger than 8192 px"},
                      MalformedCase{"ZeroHeight", [] { return WithSides(16, 0); }, "JPEG: "},
                      MalformedCase{"Precision12",
                                    [] {
                                      Bytes file = *EncodeJpeg(Gradient(8, 8), {});
                                      // Offset 2 past the marker is the sample precision, normally
                                      // 8 bits.
                                      file[FindMarker(file, 0xC0) + 2] = 12;
                                      return file;
                                    },
                                    "JPEG: "},
                      MalformedCase{"NoScan",
                                    [] {
                                      Bytes file = *EncodeJpeg(Gradient(8, 8), {});
                                      // FindMarker returns the offset after FF DA, so subtracting
                                      // 2 also drops the start-of-scan marker. The end marker
                                      // added next makes the file complete but without picture
                                      // data, so it isn't just a truncated file.
                                      file.resize(FindMarker(file, 0xDA) - 2);
                                      file.insert(file.end(), {0xFF, 0xD9});
                                      return file;
                                    },
                                    "JPEG: "},
                      MalformedCase{"Cmyk",
                                    [] {
                                      LibjpegLayout layout;
                                      layout.space = JCS_CMYK;
                                      layout.components = 4;
                                      return WriteWithLibjpeg(8, 8, GradientSamples(8, 8, 4), layout);
                                    },
                                    "unsupported JPEG colour space"},
                      MalformedCase{"ThousandScans",
                                    [] {
                                      // Every AC coefficient in its own scan, refined bit by bit: 694 scans.
                                      LibjpegLayout layout = Grey();
                                      // The DC coefficient goes first because a progressive script
                                      // may not send AC coefficients of a component before its DC.
                                      layout.scans.push_back({1, {0}, 0, 0, 0, 0});
                                      for (int k = 1; k < 64; ++k) {
                                        // Sends coefficient k without its lowest 10 bits; the ten
                                        // passes of the inner loop then add one bit each. That
                                        // makes 11 scans for each of 63 coefficients, and 1 + 63 *
                                        // 11 = 694 in total.
                                        layout.scans.push_back({1, {0}, k, k, 0, 10});
                                        for (int al = 9; al >= 0; --al)
                                          layout.scans.push_back({1, {0}, k, k, al + 1, al});
                                      }
                                      return WriteWithLibjpeg(8, 8, GradientSamples(8, 8, 1), layout);
                                    },
                                    "too many JPEG scans"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(JpegCodecTest, EveryTruncationIsRefused) {
  const Bytes file = *EncodeJpeg(Gradient(9, 9), {});
  // The whole file must decode first; otherwise the refusals below would prove nothing about
  // truncation.
  ASSERT_TRUE(DecodeJpeg(file));
  for (size_t length = 0; length < file.size(); ++length) {
    std::string error;
    EXPECT_FALSE(DecodeJpeg(std::span(file).first(length), &error)) << length;
    // The signature check needs 3 bytes, so shorter prefixes aren't recognised as JPEG. From 3
    // bytes on, even a file that lacks only its last byte must be reported as truncated.
    EXPECT_EQ(error, length < 3 ? "not a JPEG file" : "truncated JPEG data") << length;
  }
}

}  // namespace
}  // namespace qz::imaging
