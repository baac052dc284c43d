/*
 * Checks the GIF encoder and decoder against each other and against files that the encoder doesn't
 * produce. Round trips cover exact palettes, transparency and the fallback to fixed colours when a
 * picture has too many. For other layouts WriteGif drives giflib directly from a list of Frame
 * values, and WithScreen and WithFrame then patch size fields in its output to make headers that
 * lie. The malformed cases and the truncation test expect a refusal together with a particular
 * message.
 */
#include "imaging/gif_codec.h"

#include <gif_lib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace qz::imaging {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

std::vector<Argb> Pixels(const Image& image) {
  return {image.pixels().begin(), image.pixels().end()};
}

// One frame for WriteGif: indices row by row from the top of the frame.
struct Frame {
  int left = 0;
  int top = 0;
  int width = 1;
  int height = 1;
  bool interlaced = false;
  // Empty means that the frame has no table of its own. GifMakeMapObject accepts only sizes that
  // are powers of two.
  std::vector<GifColorType> local_colours;
  // Must hold at least width * height entries, because WriteGif slices its rows out of it
  // unchecked. The defaults make a valid 1 x 1 frame.
  std::vector<GifPixelType> indices = {0};
  int transparent = NO_TRANSPARENT_COLOR;
};

// The output callback for giflib, with UserData being the pointer given to EGifOpen. It returns
// the full length because giflib takes any other count as a failed write.
int AppendToBytes(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<Bytes*>(gif->UserData)->insert(static_cast<Bytes*>(gif->UserData)->end(), data, data + length);
  return length;
}

// Writes a GIF with giflib itself, for layouts the encoder never writes.
Bytes WriteGif(int screen_width, int screen_height, const std::vector<GifColorType>& global,
               const std::vector<Frame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendToBytes, &error);
  // Has to come before the screen descriptor, since that call writes the version stamp.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global_map =
      global.empty() ? nullptr : GifMakeMapObject(static_cast<int>(global.size()), global.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, global_map), GIF_OK);
  for (const Frame& frame : frames) {
    // The control extension applies to the image that follows it, so it is written before the
    // image descriptor.
    if (frame.transparent != NO_TRANSPARENT_COLOR) {
      GraphicsControlBlock control{};
      control.TransparentColor = frame.transparent;
      GifByteType extension[4];
      EGifGCBToExtension(&control, extension);
      EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
    }
    ColorMapObject* local_map =
        frame.local_colours.empty()
            ? nullptr
            : GifMakeMapObject(static_cast<int>(frame.local_colours.size()), frame.local_colours.data());
    EXPECT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local_map),
              GIF_OK);
    std::vector<int> order;
    for (int y = 0; y < frame.height; ++y) order.push_back(y);
    // giflib writes rows in the order it is given them, so interlacing has to be done here. With
    // 10 rows the four passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    if (frame.interlaced) {
      order.clear();
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < frame.height; y += step) order.push_back(y);
    }
    for (int y : order) {
      // EGifPutLine takes a non-const pointer and may mask the values in place, so it works on a
      // copy of the row.
      std::vector<GifPixelType> row(frame.indices.begin() + y * frame.width,
                                    frame.indices.begin() + (y + 1) * frame.width);
      EXPECT_EQ(EGifPutLine(gif, row.data(), frame.width), GIF_OK);
    }
    // giflib keeps its own copy of the table, so this one can go; a null map is accepted.
    GifFreeMapObject(local_map);
  }
  // Writes the trailer byte and frees `gif`, so `out` is a complete file only after this call.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global_map);
  return out;
}

TEST(GifCodecTest, RoundTripsFewColoursExactlyWithTransparency) {
  std::vector<Argb> pixels;
  const Argb colours[] = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0x00123456};
  // The index advances by one per pixel and by one more every third pixel (0, 1, 2, 4, 5, 0, 2,
  // 3), so all six colours occur and rows differ.
  for (int i = 0; i < 7 * 5; ++i) pixels.push_back(colours[(i * 7 + i / 3) % 6]);
  const Image image(7, 5, pixels);
  const auto file = EncodeGif(image);
  ASSERT_TRUE(file);
  EXPECT_EQ(std::string(file->begin(), file->begin() + 6), "GIF89a");

  std::string error;
  const auto decoded = DecodeGif(*file, &error);
  ASSERT_TRUE(decoded) << error;
  // The palette entry for transparency doesn't bring back the original colour; such pixels decode
  // as plain 0.
  for (Argb& p : pixels) p = AlphaOf(p) == 0 ? 0 : p;
  EXPECT_EQ(Pixels(*decoded), pixels);
  EXPECT_EQ(decoded->dpi_x(), kDefaultDpi);
}

TEST(GifCodecTest, TransparentRgbOptionAndPartialAlpha) {
  const Image image(4, 1, {0xFFFFFFFF, 0x80112233, 0x00FFFFFF, 0x7FFFFFFF});
  GifEncodeOptions options;
  options.transparent_rgb = 0x00FFFFFF;
  const auto decoded = DecodeGif(*EncodeGif(image, options));
  ASSERT_TRUE(decoded);
  // White pixels turn transparent whatever their alpha, including the one with 0x7F, while the
  // other partly transparent colour becomes opaque.
  EXPECT_EQ(Pixels(*decoded), (std::vector<Argb>{0, 0xFF112233, 0, 0}));

  const auto plain = DecodeGif(*EncodeGif(image));
  ASSERT_TRUE(plain);
  // Without the option only alpha 0 is transparent. Even 0x7F, just under half, becomes opaque.
  EXPECT_EQ(Pixels(*plain), (std::vector<Argb>{0xFFFFFFFF, 0xFF112233, 0, 0xFFFFFFFF}));
}

// 256 distinct opaque colours in a 16 x 16 picture.
std::vector<Argb> ManyColours() {
  std::vector<Argb> pixels;
  // Red alone makes each colour distinct; green wraps modulo 256, and the fixed blue keeps greys
  // such as 0x010101 out of the set.
  for (int i = 0; i < 256; ++i)
    pixels.push_back(MakeArgb(0xFF, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), 0x40));
  return pixels;
}

TEST(GifCodecTest, TwoHundredFiftySixColoursStayExact) {
  const Image image(16, 16, ManyColours());
  const auto decoded = DecodeGif(*EncodeGif(image));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(Pixels(*decoded), Pixels(image));
}

// Squared distance, which is enough for comparing; its largest value, 3 * 255 * 255 = 195075, fits
// in an int.
int Distance(Argb a, Argb b) {
  const int dr = RedOf(a) - RedOf(b);
  const int dg = GreenOf(a) - GreenOf(b);
  const int db = BlueOf(a) - BlueOf(b);
  return dr * dr + dg * dg + db * db;
}

// The colour cube's entry nearest to `p`, channel by channel.
Argb CubeColour(Argb p) {
  // Rounds to the nearest multiple of 51: 25 goes to 0, 26 to 51 and 255 stays 255. The sum is
  // computed as int, so adding 25 can't wrap.
  const auto level = [](uint8_t v) { return static_cast<uint8_t>((v + 25) / 51 * 51); };
  return MakeArgb(0xFF, level(RedOf(p)), level(GreenOf(p)), level(BlueOf(p)));
}

TEST(GifCodecTest, MoreColoursThanFitMapToTheNearestFixedColour) {
  // 256 opaque colours and a transparent pixel need 257 entries.
  std::vector<Argb> with_transparent = ManyColours();
  // Replaces one of the 256 colours, leaving 255; the near black in the added row makes it 256
  // again, plus transparency. Those 16 pixels also fill the 17th row.
  with_transparent[5] = 0x00000000;
  with_transparent.insert(with_transparent.end(), 16, 0xFF010101);
  // 258 opaque colours: one near black, a mid grey and one from the cube.
  std::vector<Argb> more = ManyColours();
  more[6] = 0xFF336699;
  more.push_back(0xFF010101);
  more.insert(more.end(), 15, 0xFF808080);

  for (const auto& pixels : {with_transparent, more}) {
    const auto decoded = DecodeGif(*EncodeGif(Image(16, 17, pixels)));
    ASSERT_TRUE(decoded);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const Argb got = decoded->pixels()[i];
      if (AlphaOf(pixels[i]) == 0) {
        EXPECT_EQ(got, 0u) << i;
      } else {
        EXPECT_EQ(AlphaOf(got), 0xFF) << i;
        // An upper bound rather than an exact match, because a grey from the ramp may lie closer
        // than the cube's entry.
        EXPECT_LE(Distance(got, pixels[i]), Distance(CubeColour(pixels[i]), pixels[i]))
            << i << ": " << std::hex << pixels[i] << " -> " << got;
      }
    }
    EXPECT_EQ(decoded->pixel(0, 16), 0xFF000000u);
  }
  const auto decoded = DecodeGif(*EncodeGif(Image(16, 17, more)));
  EXPECT_EQ(decoded->pixels()[6], 0xFF336699u) << "cube colours are exact";
  // The cube alone would give 153 for 0x80, which is 25 off in each channel. Allowing 4 per
  // channel therefore passes only if a closer grey was chosen.
  EXPECT_LE(Distance(decoded->pixel(1, 16), 0xFF808080), 3 * 4 * 4) << "greys use the ramp";
}

TEST(GifCodecTest, DecodesFirstFrameInterlacedClippedWithLocalColoursAndTransparency) {
  const std::vector<GifColorType> global = {{0, 0, 0}, {255, 255, 255}};
  Frame frame;
  // On the 6 x 9 screen this offset leaves frame columns 0 to 2 and rows 0 to 7 visible; the
  // fourth column and the last two rows must be cut off.
  frame.left = 3;
  frame.top = 1;
  frame.width = 4;
  frame.height = 10;
  frame.interlaced = true;
  frame.local_colours = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
  frame.transparent = 3;
  frame.indices.clear();
  // Works out as (column + row) % 4, so neighbouring rows differ and a mistake in undoing the
  // interlace shows as wrong colours.
  for (int i = 0; i < 40; ++i) frame.indices.push_back(static_cast<GifPixelType>((i + i / 4) % 4));
  Frame second;  // with its own colours too: giflib's writer leaks a local table followed by none
  second.width = second.height = 6;
  second.local_colours = global;
  // All white over the screen's top six rows, so decoding this frame, or drawing it over the
  // first, would be noticed.
  second.indices.assign(36, 1);

  std::string error;
  const auto image = DecodeGif(WriteGif(6, 9, global, {frame, second}), &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->width(), 6);
  ASSERT_EQ(image->height(), 9);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 6; ++x) {
      // Screen area outside the frame stays transparent rather than taking a colour from the
      // global table.
      Argb expected = 0;
      const int fx = x - frame.left;
      const int fy = y - frame.top;
      if (fx >= 0 && fy >= 0) {
        const int index = frame.indices[fy * frame.width + fx];
        const GifColorType c = frame.local_colours[index];
        if (index != frame.transparent) expected = MakeArgb(0xFF, c.Red, c.Green, c.Blue);
      }
      EXPECT_EQ(image->pixel(x, y), expected) << x << "," << y;
    }
  }
}

struct MalformedCase {
  const char* name;
  // A function rather than bytes, so the file is built, and WriteGif's own checks run, inside the
  // test that uses it.
  std::function<Bytes()> file;
  const char* error;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class GifMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(GifMalformedTest, IsRefused) {
  std::string error;
  EXPECT_FALSE(DecodeGif(GetParam().file(), &error));
  EXPECT_THAT(error, HasSubstr(GetParam().error));
}

const std::vector<GifColorType> kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

// Patches a valid file's screen size, stored low byte first after the 6-byte signature: 8193
// becomes 0x01, 0x20. The pixel data stays tiny, so only the claimed size is large.
Bytes WithScreen(int width, int height) {
  Bytes file = WriteGif(2, 2, kBlackWhite, {Frame{}});
  file[6] = static_cast<uint8_t>(width);
  file[7] = static_cast<uint8_t>(width >> 8);
  file[8] = static_cast<uint8_t>(height);
  file[9] = static_cast<uint8_t>(height >> 8);
  return file;
}

// A 100 x 100 screen whose frame descriptor claims these sides.
Bytes WithFrame(int width, int height) {
  Bytes file = WriteGif(100, 100, kBlackWhite, {Frame{}});
  // The six header bytes and seven screen bytes make 13, and two colours of three bytes make 6.
  // This holds only because the default frame has no control extension before its descriptor.
  const size_t descriptor = 13 + 6;  // header, screen, two-colour table
  EXPECT_EQ(file[descriptor], ',');
  // The separator and the two-byte left and top offsets fill the first five bytes, so the width
  // starts at 5 and the height at 7.
  file[descriptor + 5] = static_cast<uint8_t>(width);
  file[descriptor + 6] = static_cast<uint8_t>(width >> 8);
  file[descriptor + 7] = static_cast<uint8_t>(height);
  file[descriptor + 8] = static_cast<uint8_t>(height >> 8);
  return file;
}

// A 1 x 1 file without any colour table: a 2-bit code stream of clear, 0, end.
const Bytes kNoColourTable = {'G', 'I', 'F',  '8',  '9', 'a', 1, 0, 1, 0, 0, 0, 0,  //
                              ',', 0,   0,    0,    0,   1,   0, 1, 0, 0,           //
                              2,   2,   0x44, 0x01, 0,                              //
                              ';'};

// 8193 is one past the accepted side and 65535 the largest a 16-bit field can hold, so both the
// edge and the extreme are tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, GifMalformedTest,
    ::testing::Values(MalformedCase{"Signature", [] { return Bytes{'G', 'I', 'F', '9', '0', 'a', 1, 0, 1, 0}; },
                                    "not a GIF file"},
                      MalformedCase{"WideScreen", [] { return WithScreen(8193, 1); }, "image larger than 8192 px"},
                      MalformedCase{"HugeScreen", [] { return WithScreen(65535, 65535); }, "image larger than 8192 px"},
                      MalformedCase{"EmptyScreen", [] { return WithScreen(0, 5); }, "GIF screen is empty"},
                      MalformedCase{"TallFrame", [] { return WithFrame(1, 8193); }, "image larger than 8192 px"},
                      MalformedCase{"HugeFrame", [] { return WithFrame(65535, 65535); }, "image larger than 8192 px"},
                      MalformedCase{"EmptyFrame", [] { return WithFrame(0, 1); }, "GIF frame is empty"},
                      MalformedCase{"NoImage", [] { return WriteGif(2, 2, kBlackWhite, {}); }, "GIF has no image"},
                      MalformedCase{"NoColourTable", [] { return kNoColourTable; }, "GIF has no colour table"},
                      MalformedCase{"IndexPastColourTable",
                                    [] {
                                      Frame frame;
                                      frame.indices = {3};  // two colours, but 2-bit codes
                                      return WriteGif(1, 1, kBlackWhite, {frame});
                                    },
                                    "GIF colour index out of range"},
                      MalformedCase{"BadRecord",
                                    [] {
                                      Bytes file = WriteGif(1, 1, kBlackWhite, {Frame{}});
                                      // Overwrites the image separator with a byte that starts no
                                      // GIF record. Only the message's prefix is compared here.
                                      file[13 + 6] = 0x77;
                                      return file;
                                    },
                                    "GIF: "}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(GifCodecTest, EveryTruncationIsRefused) {
  const Image image(5, 3,
                    {0xFF000000, 0xFFFF0000, 0x00000000, 0xFF00FF00, 0xFF0000FF, 0xFF000000, 0xFFFF0000, 0x00000000,
                     0xFF00FF00, 0xFF0000FF, 0xFF000000, 0xFFFF0000, 0x00000000, 0xFF00FF00, 0xFF0000FF});
  const Bytes file = *EncodeGif(image);
  // The whole file has to decode first, or the refusals below could have some cause other than the
  // missing bytes.
  ASSERT_TRUE(DecodeGif(file));
  for (size_t length = 0; length < file.size(); ++length) {
    std::string error;
    EXPECT_FALSE(DecodeGif(std::span(file).first(length), &error)) << length;
    // Below six bytes the signature itself is incomplete, hence the other message. The last length
    // lacks just one byte, so the decoder must insist on reading to the file's end.
    EXPECT_EQ(error, length < 6 ? "not a GIF file" : "truncated GIF data") << length;
  }
}

TEST(GifCodecTest, WriterRefusesAnEmptyImage) {
  std::string error;
  // Mirrors the decoder, which refuses a screen with a zero side: the writer must not produce a
  // file that couldn't be read back.
  EXPECT_FALSE(EncodeGif(Image(), {}, &error));
  EXPECT_EQ(error, "empty image");
}

}  // namespace
}  // namespace qz::imaging
