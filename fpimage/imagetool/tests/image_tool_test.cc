// The exports' argument checks, buffer sizes and results, with the real
// conversions and with recording stand-ins for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fpimage/imagetool/converters.h"
#include "fpimage/imagetool/lum_image_tool.h"
#include "fpimage/imagetool/tests/test_files.h"
#include "fpimage/pixmorph/pixmorph.h"
#include "imaging/bmp_codec.h"
#include "imaging/png_codec.h"

namespace qz::imagetool {
namespace {

using testing::FingerBmp;
using testing::FromBase64;
using testing::GreyBmp;
using testing::ToBase64;
using testing::WithHeaderSize;

// Not a character of the Base64 alphabet, so it cannot be mistaken for delivered text.
constexpr char kSentinel = '#';

// What the stand-in conversions saw, and what they answer.
struct Recording {
  // Counts the four image conversions but not the PNG encoder, so a PNG export still counts as one
  // call.
  int calls = 0;
  size_t out_size = 0;
  // Kept apart from out_size because a PNG export runs the resize and the encoder in one call, and
  // the second would overwrite the first.
  size_t png_out_size = 0;
  int width = 0, height = 0, cut_width = 0, cut_height = 0;
  // Zero and negative answers are returned as they are, with nothing written. When a conversion
  // runs, a positive answer must not exceed the 64 bytes of `result`.
  int answer = 0;  // > 0: that many bytes of `result` are written
  // Three bytes of 0x5A encode as "Wlpa", the text the tests below look for.
  std::vector<uint8_t> result = std::vector<uint8_t>(64, 0x5A);
};
Recording g_seen;

// Copies the planned bytes to the front of the buffer and returns the planned length, as a real
// conversion would. The size goes to out_size unless the caller names another field.
int Answer(std::span<uint8_t> out, size_t* seen_size = &g_seen.out_size) {
  *seen_size = out.size();
  if (g_seen.answer > 0) std::memcpy(out.data(), g_seen.result.data(), g_seen.answer);
  return g_seen.answer;
}

// A full set of conversions that never look at the image, so these tests see the exports' own
// checks and buffer sizes and nothing of the pixel work.
const Converters kRecording = {
    .recolour =
        [](std::span<const uint8_t>, int width, int height, int32_t, std::span<uint8_t> out) {
          ++g_seen.calls;
          g_seen.width = width;
          g_seen.height = height;
          return Answer(out);
        },
    .combine =
        [](std::span<const uint8_t>, std::span<const uint8_t>, std::span<uint8_t> out) {
          ++g_seen.calls;
          return Answer(out);
        },
    .resize =
        [](std::span<const uint8_t>, int width, int height, std::span<uint8_t> out, int, int) {
          ++g_seen.calls;
          g_seen.width = width;
          g_seen.height = height;
          return Answer(out);
        },
    .cut =
        [](std::span<const uint8_t>, int width, int height, std::span<uint8_t> out, int cut_width, int cut_height) {
          ++g_seen.calls;
          g_seen.width = width;
          g_seen.height = height;
          // Recorded as received, so a test can tell that zero and negative cut sizes arrive
          // unchanged.
          g_seen.cut_width = cut_width;
          g_seen.cut_height = cut_height;
          return Answer(out);
        },
    .encode_png = [](std::span<const uint8_t>, int, int,
                     std::span<uint8_t> out) { return Answer(out, &g_seen.png_out_size); },
    .rate_quality = [](int32_t, int32_t, const uint8_t*) { return 50; },
};

class ImageToolRecordingTest : public ::testing::Test {
 protected:
  // Clears what an earlier test recorded or planned, as g_seen outlives the fixture.
  void SetUp() override { g_seen = Recording(); }
  ScopedConverters scope_{kRecording};
};

// The caller's output: a buffer of sentinels and a length that must stay put
// on failure.
struct Output {
  std::vector<char> buffer = std::vector<char>(1 << 20, kSentinel);
  // A value no export stores, so any write to the length shows.
  int32_t length = -77;

  char* data() { return buffer.data(); }
  // Looks at the whole buffer, so a partial write before a failure is noticed too.
  bool untouched() const {
    return length == -77 && std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == kSentinel; });
  }
  // Meant for use after a success: the starting length of -77 would turn into a huge size.
  std::string text() const { return std::string(buffer.data(), length); }
};

// Builds an all-black picture of the given size; the tests that use it care about the header, not
// the pixels.
std::string SmallBmpText(int width, int height) {
  return ToBase64(GreyBmp(width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)));
}

TEST(LumChangeImageColorTest, TurnsTheScannersImageIntoARedBmp) {
  const std::vector<uint8_t> finger = FingerBmp();
  // 1078 bytes of header and palette plus 256 * 360 = 92160 pixels of one byte.
  ASSERT_EQ(finger.size(), 93238u);
  const std::string text = ToBase64(finger);
  // 93238 bytes fill 31080 groups of three, the last one padded, at 4 characters each.
  ASSERT_EQ(text.size(), 124320u);
  std::vector<char> out(text.size() * 50, kSentinel);
  // Set to the buffer's size as a caller might do; the export has to overwrite it without relying
  // on it.
  int32_t out_length = static_cast<int32_t>(out.size());

  ASSERT_EQ(LumChangeImageColor(text.data(), static_cast<int32_t>(text.size()), 0xFF0000, out.data(), &out_length), 0);
  ASSERT_GT(out_length, 0);
  EXPECT_EQ(out[out_length], kSentinel) << "no terminator after the text";
  const std::vector<uint8_t> red = FromBase64(std::string(out.data(), out_length));
  // A row of 256 * 3 = 768 bytes is a multiple of 4 already, so no padding is added.
  ASSERT_EQ(red.size(), 54u + 360 * 256 * 3);
  EXPECT_EQ(red[10], 54) << "pixels start at 54";
  EXPECT_EQ(red[28], 24) << "24 bits per pixel";
  const std::optional<imaging::Image> picture = imaging::DecodeBmp(red);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->height(), 360);
  EXPECT_EQ(picture->pixel(0, 0), imaging::MakeArgb(255, 255, 255, 255)) << "white margin stays white";
  // With 0xFF0000 the red channel stays at 255 at these points while green and blue carry the
  // shade: 20 on the ridge, 235 in the valley.
  EXPECT_EQ(picture->pixel(32, 40), imaging::MakeArgb(255, 255, 20, 20)) << "a ridge turns red";
  EXPECT_EQ(picture->pixel(30, 40), imaging::MakeArgb(255, 255, 235, 235)) << "a valley turns pale";
}

// The planned answer is 0, so the calls fail; the buffer size seen on the way is what counts.
TEST_F(ImageToolRecordingTest, RecolouringBufferIsThreeTimesTheTextLessTheHeaderButHoldsThePicture) {
  struct Case {
    std::vector<uint8_t> file;
    size_t expected;
  };
  // With 54 bytes the text has just 72 characters, and 3 * 72 - 2156 is negative, so the size for
  // 1000 x 1000 from the header must win.
  std::vector<uint8_t> header_only = FingerBmp();
  header_only.resize(54);
  const Case cases[] = {
      {FingerBmp(), 370804},
      {WithHeaderSize(header_only, 1000, 1000), pixmorph::Bmp24FileSize(1000, 1000)},
  };
  for (const Case& c : cases) {
    // The first file gives 124320 characters and so 3 * 124320 - 2156 = 370804 bytes.
    const std::string text = ToBase64(c.file);
    Output out;
    LumChangeImageColor(text.data(), static_cast<int32_t>(text.size()), 0xFF0000, out.data(), &out.length);
    EXPECT_EQ(g_seen.out_size, c.expected);
  }
}

TEST_F(ImageToolRecordingTest, ChangeImageColorRefusals) {
  const std::string finger = ToBase64(FingerBmp());
  // One above the limit of 1000.
  const std::string wide = ToBase64(WithHeaderSize(FingerBmp(), 1001, 360));
  // A negative height marks a top-down BMP; compared as unsigned, -360 lies far above 1000.
  const std::string top_down = ToBase64(WithHeaderSize(FingerBmp(), 256, -360));
  // One byte less than the header.
  const std::string short_file = ToBase64(std::vector<uint8_t>(53, 'B'));
  struct Case {
    const char* name;
    const char* text;
    int32_t length;
    int answer;
    int32_t expected;
    bool converts;
  };
  // The text with the zero byte ends after "QUJDQUJD", which decodes to 6 bytes and fails as too
  // short. Among the answers, -5 alone is turned into -110; -1 and 0 both end as -101.
  const Case cases[] = {
      {"no text", nullptr, 8, 100, -101, false},
      {"no length", finger.c_str(), 0, 100, -101, false},
      {"undecodable", "QUJ*", 4, 100, -101, false},
      {"text cut by a zero byte", "QUJDQUJD\0QUJD", 12, 100, -101, false},
      {"1001 wide", wide.c_str(), static_cast<int32_t>(wide.size()), 100, -101, false},
      {"top-down", top_down.c_str(), static_cast<int32_t>(top_down.size()), 100, -101, false},
      {"shorter than the header", short_file.c_str(), static_cast<int32_t>(short_file.size()), 100, -101, false},
      {"unreadable image", finger.c_str(), static_cast<int32_t>(finger.size()), -5, -110, true},
      {"conversion failed", finger.c_str(), static_cast<int32_t>(finger.size()), -1, -101, true},
      {"empty result", finger.c_str(), static_cast<int32_t>(finger.size()), 0, -101, true},
  };
  for (const Case& c : cases) {
    // Reset for each case, or the call counts would add up over the loop.
    g_seen = Recording();
    g_seen.answer = c.answer;
    Output out;
    EXPECT_EQ(LumChangeImageColor(c.text, c.length, 0xFF0000, out.data(), &out.length), c.expected) << c.name;
    // Shows that bad arguments are refused before a conversion starts, not merely that the code is
    // right.
    EXPECT_EQ(g_seen.calls, c.converts ? 1 : 0) << c.name;
    EXPECT_TRUE(out.untouched()) << c.name;
  }
  int32_t length = 0;
  // A missing buffer and a missing length are refused separately, each with the rest of the call
  // in order.
  EXPECT_EQ(LumChangeImageColor(finger.c_str(), static_cast<int32_t>(finger.size()), 0, nullptr, &length), -101);
  Output out;
  EXPECT_EQ(LumChangeImageColor(finger.c_str(), static_cast<int32_t>(finger.size()), 0, out.data(), nullptr), -101);
}

TEST_F(ImageToolRecordingTest, TextEndsAtLengthOrAtItsFirstZeroByte) {
  g_seen.answer = 3;
  const std::string finger = ToBase64(FingerBmp());
  // The explicit count of 8 keeps the leading zero byte, which a plain C string would end at.
  std::string padded = finger + std::string("\0garbage", 8);
  Output out;
  EXPECT_EQ(LumChangeImageColor(padded.data(), static_cast<int32_t>(padded.size()), 0, out.data(), &out.length), 0);
  EXPECT_EQ(out.text(), "Wlpa");
  Output cut;
  // Two characters fewer leave a length that is no multiple of 4, which the decoder refuses.
  EXPECT_EQ(LumChangeImageColor(finger.data(), static_cast<int32_t>(finger.size()) - 2, 0, cut.data(), &cut.length),
            -101)
      << "a length that cuts the last group";
}

TEST(LumGenImageTest, CombinesTwoImagesIntoOneBmp) {
  // The sheet is 2 x 3, wider than the second image and taller than the first.
  const std::string a = ToBase64(GreyBmp(2, 1, {0, 255}));
  const std::string b = ToBase64(GreyBmp(1, 3, {255, 255, 40}));
  Output out;
  ASSERT_EQ(LumGenImage(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), out.data(),
                        &out.length),
            0);
  const std::optional<imaging::Image> sheet = imaging::DecodeBmp(FromBase64(out.text()));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->width(), 2);
  EXPECT_EQ(sheet->height(), 3);
  // Both images cover this pixel, with 0 and 255, and the darker one wins.
  EXPECT_EQ(sheet->pixel(0, 0), imaging::MakeArgb(255, 0, 0, 0));
  // The second image alone reaches the third row here, so its grey of 40 stays.
  EXPECT_EQ(sheet->pixel(0, 2), imaging::MakeArgb(255, 40, 40, 40));
  // Neither image covers this corner, which shows the white sheet.
  EXPECT_EQ(sheet->pixel(1, 2), imaging::MakeArgb(255, 255, 255, 255));
}

TEST_F(ImageToolRecordingTest, GenImageSizesItsBufferFromTheLargerSides) {
  g_seen.answer = 3;
  // The width comes from one image and the height from the other, so using either one's size would
  // give a different buffer.
  const std::string a = SmallBmpText(30, 5), b = SmallBmpText(7, 20);
  Output out;
  ASSERT_EQ(LumGenImage(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), out.data(),
                        &out.length),
            0);
  EXPECT_EQ(g_seen.out_size, 3u * 30 * 20 + 1078);
  EXPECT_EQ(out.text(), "Wlpa");
}

TEST_F(ImageToolRecordingTest, GenImageWithAnEmptyCombinationSucceedsWithoutWriting) {
  g_seen.answer = 0;
  const std::string a = SmallBmpText(3, 3);
  Output out;
  EXPECT_EQ(LumGenImage(a.data(), static_cast<int32_t>(a.size()), a.data(), static_cast<int32_t>(a.size()), out.data(),
                        &out.length),
            0);
  // The conversion did run, so the success is its empty answer and not an early return.
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_TRUE(out.untouched());
}

TEST_F(ImageToolRecordingTest, GenImageRefusals) {
  const std::string good = SmallBmpText(3, 3);
  // The case below passes this image twice, as a single negative height would be outweighed by the
  // other image's positive one.
  const std::string flat = ToBase64(WithHeaderSize(GreyBmp(3, 3, std::vector<uint8_t>(9)), 3, -3));
  // One pixel above the bound of 8192, with a file that is otherwise well formed.
  const std::string huge = ToBase64(WithHeaderSize(GreyBmp(3, 3, std::vector<uint8_t>(9)), 8193, 3));
  const auto length = [](const std::string& s) { return static_cast<int32_t>(s.size()); };
  struct Case {
    const char* name;
    const char* a;
    int32_t length_a;
    const char* b;
    int32_t length_b;
    int answer;
    bool converts;
  };
  const Case cases[] = {
      {"first missing", nullptr, 4, good.c_str(), length(good), 10, false},
      {"second missing", good.c_str(), length(good), nullptr, 4, 10, false},
      {"second undecodable", good.c_str(), length(good), "QUJ", 3, 10, false},
      {"no positive height", flat.c_str(), length(flat), flat.c_str(), length(flat), 10, false},
      {"side beyond the bound", huge.c_str(), length(huge), good.c_str(), length(good), 10, false},
      {"unreadable", good.c_str(), length(good), good.c_str(), length(good), pixmorph::kBadArguments, true},
      {"too large", good.c_str(), length(good), good.c_str(), length(good), pixmorph::kOutputTooSmall, true},
  };
  // The last two cases reach the conversion, and both of its negative answers become the one code
  // -102.
  for (const Case& c : cases) {
    g_seen = Recording();
    g_seen.answer = c.answer;
    Output out;
    EXPECT_EQ(LumGenImage(c.a, c.length_a, c.b, c.length_b, out.data(), &out.length), -102) << c.name;
    EXPECT_EQ(g_seen.calls, c.converts ? 1 : 0) << c.name;
    EXPECT_TRUE(out.untouched()) << c.name;
  }
}

TEST(LumBmp2PngTest, ResizesAndReturnsAPng) {
  // The left half is black and the right half white, so the two corners checked below lie away
  // from the edge between them.
  const std::string text = ToBase64(GreyBmp(4, 2, {0, 0, 255, 255, 0, 0, 255, 255}));
  Output out;
  ASSERT_EQ(LumBmp2Png(text.data(), static_cast<int32_t>(text.size()), 4, 2, 8, 4, out.data(), &out.length), 0);
  const std::optional<imaging::Image> png = imaging::DecodePng(FromBase64(out.text()));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width(), 8);
  EXPECT_EQ(png->height(), 4);
  EXPECT_EQ(png->pixel(0, 0), imaging::MakeArgb(255, 0, 0, 0));
  EXPECT_EQ(png->pixel(7, 3), imaging::MakeArgb(255, 255, 255, 255));
}

TEST(LumBmpSizeTest, ResizesToA24BitBmpWithoutTheThousandPixelLimit) {
  // A single grey throughout, so shrinking 1200 columns to 3 must still give 90.
  const std::string text = ToBase64(GreyBmp(1200, 2, std::vector<uint8_t>(2400, 90)));
  Output out;
  ASSERT_EQ(LumBmpSize(text.data(), static_cast<int32_t>(text.size()), 1200, 2, 3, 1, out.data(), &out.length), 0);
  const std::vector<uint8_t> file = FromBase64(out.text());
  // Stops the test before byte 28 is read from a file that is too short.
  ASSERT_GE(file.size(), 54u);
  EXPECT_EQ(file[28], 24);
  const std::optional<imaging::Image> small = imaging::DecodeBmp(file);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 3);
  EXPECT_EQ(small->pixel(2, 0), imaging::MakeArgb(255, 90, 90, 90));
}

// Runs both resizing exports through one table, since they take the same arguments and differ in
// pixel size and in the limit of 1000.
TEST_F(ImageToolRecordingTest, ResizeBuffersAndRefusals) {
  const std::string text = SmallBmpText(255, 4);
  const std::string large = SmallBmpText(1001, 2);
  const auto length = [](const std::string& s) { return static_cast<int32_t>(s.size()); };
  using Export = int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, char*, int32_t*);
  struct Case {
    const char* name;
    Export call;
    const std::string* text;
    int32_t src_width, src_height, dst_width, dst_height;
    int32_t expected;
    size_t buffer;  // the resize's output size when it runs
  };
  // Padding decides the narrow cases: 1 x 2000 needs 54 + 4 * 2000 = 8054 bytes against 7078 from
  // the formula, and 3 x 3000 needs 54 + 12 * 3000 = 36054 against 28078.
  const Case cases[] = {
      {"png", LumBmp2Png, &text, 255, 4, 100, 50, 0, 4u * 100 * 50 + 1078},
      {"bmp", LumBmpSize, &text, 255, 4, 100, 50, 0, 3u * 100 * 50 + 1078},
      {"bmp one-pixel rows need more than the formula", LumBmpSize, &text, 255, 4, 1, 2000, 0,
       pixmorph::Bmp24FileSize(1, 2000)},
      {"bmp narrow rows need more than the formula", LumBmpSize, &text, 255, 4, 3, 3000, 0,
       pixmorph::Bmp24FileSize(3, 3000)},
      {"png width not as given", LumBmp2Png, &text, 256, 4, 10, 10, -103, 0},
      {"bmp height not as given", LumBmpSize, &text, 255, 5, 10, 10, -103, 0},
      {"png above 1000", LumBmp2Png, &large, 1001, 2, 10, 10, -103, 0},
      {"bmp above 1000", LumBmpSize, &large, 1001, 2, 10, 10, 0, 3u * 10 * 10 + 1078},
      {"png no target width", LumBmp2Png, &text, 255, 4, 0, 10, -103, 0},
      {"bmp negative target", LumBmpSize, &text, 255, 4, 10, -10, -103, 0},
      {"bmp target beyond the bound", LumBmpSize, &text, 255, 4, 8193, 1, -103, 0},
  };
  for (const Case& c : cases) {
    g_seen = Recording();
    // Six bytes make two full groups, hence the text "WlpaWlpa".
    g_seen.answer = 6;
    Output out;
    EXPECT_EQ(c.call(c.text->c_str(), length(*c.text), c.src_width, c.src_height, c.dst_width, c.dst_height, out.data(),
                     &out.length),
              c.expected)
        << c.name;
    // A buffer of 0 in the table marks a refusal, which has to come before the resize is called.
    EXPECT_EQ(g_seen.calls, c.buffer > 0 ? 1 : 0) << c.name;
    if (c.buffer > 0) {
      EXPECT_EQ(g_seen.out_size, c.buffer) << c.name;
      EXPECT_EQ(out.text(), "WlpaWlpa") << c.name;
    } else {
      EXPECT_TRUE(out.untouched()) << c.name;
    }
  }
  g_seen = Recording();
  g_seen.answer = 6;
  Output png;
  ASSERT_EQ(LumBmp2Png(text.c_str(), length(text), 255, 4, 100, 50, png.data(), &png.length), 0);
  // The raw rows need 50 * 401 = 20050 bytes, which with the allowance for overhead is 20345, so
  // the requested 21078 is the larger.
  EXPECT_EQ(g_seen.png_out_size, 4u * 100 * 50 + 1078) << "the PNG gets a buffer of the same size";
  Output noisy;
  // One-pixel rows make the filter byte count most: 8000 * 5 = 40000 bytes, above the 33078 that 4
  // bytes per pixel plus 1078 would give.
  ASSERT_EQ(LumBmp2Png(text.c_str(), length(text), 255, 4, 1, 8000, noisy.data(), &noisy.length), 0);
  EXPECT_GT(g_seen.png_out_size, 8000u * (4 + 1)) << "room for the rows of an incompressible PNG";

  for (Export call : {LumBmp2Png, LumBmpSize}) {
    g_seen = Recording();
    g_seen.answer = 0;
    // One output serves the three failing calls, so the check at the end covers them together.
    Output out;
    EXPECT_EQ(call(text.c_str(), length(text), 255, 4, 10, 10, out.data(), &out.length), -103) << "resize failed";
    EXPECT_EQ(call(nullptr, 8, 255, 4, 10, 10, out.data(), &out.length), -103) << "no text";
    EXPECT_EQ(call("QUJ", 3, 255, 4, 10, 10, out.data(), &out.length), -103) << "undecodable";
    EXPECT_TRUE(out.untouched());
  }
}

TEST_F(ImageToolRecordingTest, CutSizeCombinations) {
  const std::string text = SmallBmpText(20, 30);
  struct Case {
    int32_t cut_width, cut_height;
    size_t buffer;  // 0: refused before the cut runs
  };
  // With width 0 and height 2 the room counts the whole image twice, 3 * 1200 + 1078 = 4678,
  // although the piece is 20 x 2. Heights of -1 and -9 behave alike, as only the sign matters.
  const Case cases[] = {
      {0, -1, 3u * 20 * 30 + 1078},
      {0, -9, 3u * 20 * 30 + 1078},
      {5, 6, 3u * 5 * 6 + 1078},
      {0, 2, 3u * 20 * 30 * 2 + 1078},
      {-3, 5, 0},
      {-3, -1, 0},
      {5, 0, 0},
      {0, 0, 0},
      {5, -1, 0},
  };
  for (const Case& c : cases) {
    g_seen = Recording();
    g_seen.answer = 3;
    Output out;
    // The source size 999 x -1 contradicts the header on purpose: this export must not look at it.
    const int32_t result = LumBmpCutSize(text.c_str(), static_cast<int32_t>(text.size()), 999, -1, c.cut_width,
                                         c.cut_height, out.data(), &out.length);
    // Names the case in failures of the expectations below, which carry no case name themselves.
    SCOPED_TRACE(::testing::Message() << "cut " << c.cut_width << " x " << c.cut_height);
    if (c.buffer == 0) {
      EXPECT_EQ(result, -103);
      EXPECT_EQ(g_seen.calls, 0);
      EXPECT_TRUE(out.untouched());
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_seen.out_size, c.buffer);
    EXPECT_EQ(g_seen.width, 20) << "the header's size, whatever the caller says";
    EXPECT_EQ(g_seen.height, 30);
    // The cut size must arrive as given, not replaced by the size of the piece.
    EXPECT_EQ(g_seen.cut_width, c.cut_width);
    EXPECT_EQ(g_seen.cut_height, c.cut_height);
  }
}

TEST_F(ImageToolRecordingTest, CutSizeRefusals) {
  const std::string text = SmallBmpText(20, 30);
  // The file holds 2 x 2 pixels and its header claims 8000 x 8000. With 8000 rows the room would
  // be 3 * 8000 * 8000 * 8000 bytes, so the refusal must come before an allocation.
  const std::string big = ToBase64(WithHeaderSize(GreyBmp(2, 2, std::vector<uint8_t>(4)), 8000, 8000));
  Output out;
  EXPECT_EQ(LumBmpCutSize(nullptr, 4, 20, 30, 5, 5, out.data(), &out.length), -109);
  EXPECT_EQ(LumBmpCutSize("QUJ", 3, 20, 30, 5, 5, out.data(), &out.length), -103);
  EXPECT_EQ(LumBmpCutSize(big.c_str(), static_cast<int32_t>(big.size()), 0, 0, 0, 8000, out.data(), &out.length), -103)
      << "buffer beyond 32 bits";
  // Set just before the one call that is meant to reach the conversion.
  g_seen.answer = -1;
  // A 50 x 50 piece does not fit in 20 x 30, yet the export passes it on; the conversion's -1 is
  // what becomes -103.
  EXPECT_EQ(LumBmpCutSize(text.c_str(), static_cast<int32_t>(text.size()), 20, 30, 50, 50, out.data(), &out.length),
            -103);
  // Exactly one call, so the three refusals above never got to the conversion.
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_TRUE(out.untouched());
}

TEST(LumBmpCutSizeTest, CutsTheCentre) {
  std::vector<uint8_t> greys(6 * 4, 255);
  // Row 1, column 2 is where a centred 2 x 2 piece of a 6 x 4 image begins: (6 - 2) / 2 = 2 and (4
  // - 2) / 2 = 1. The black pixel must therefore end up at 0, 0.
  greys[1 * 6 + 2] = 0;
  const std::string text = ToBase64(GreyBmp(6, 4, greys));
  Output out;
  ASSERT_EQ(LumBmpCutSize(text.c_str(), static_cast<int32_t>(text.size()), 6, 4, 2, 2, out.data(), &out.length), 0);
  const std::optional<imaging::Image> piece = imaging::DecodeBmp(FromBase64(out.text()));
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->width(), 2);
  EXPECT_EQ(piece->height(), 2);
  EXPECT_EQ(piece->pixel(0, 0), imaging::MakeArgb(255, 0, 0, 0));
  EXPECT_EQ(piece->pixel(1, 1), imaging::MakeArgb(255, 255, 255, 255));
}

// The members are initialised in the order they are declared and build on one another: the folder
// before its path, the bytes before their text, the text before its length.
class LumSaveImageFileTest : public ::testing::Test {
 protected:
  testing::TempFolder temp_;
  std::string base_ = temp_.path().string();
  // Six bytes would be too short for the BMP exports; saving writes what was decoded without
  // looking at a header.
  std::vector<uint8_t> bytes_ = {'B', 'M', 0, 1, 2, 0xFF};
  std::string text_ = ToBase64(bytes_);
  int32_t length_ = static_cast<int32_t>(text_.size());
};

TEST_F(LumSaveImageFileTest, WritesThroughABackslashPathCreatingFolders) {
  std::string windows = base_;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  // The doubled backslash must count as one separator, or the folder names would not match the
  // path read back below.
  const std::string path = windows + R"(\img\\deep\a.bmp)";
  ASSERT_EQ(LumSaveImageFile(text_.c_str(), length_, path.c_str(), 0), 0);
  EXPECT_EQ(testing::ReadFileBytes(temp_.path() / "img/deep/a.bmp"), bytes_);

  // One byte over six: if the old file were written over without being cut, its remaining bytes
  // would show.
  const std::vector<uint8_t> shorter = {7};
  const std::string text = ToBase64(shorter);
  ASSERT_EQ(LumSaveImageFile(text.c_str(), static_cast<int32_t>(text.size()), path.c_str(), 0), 0);
  EXPECT_EQ(testing::ReadFileBytes(temp_.path() / "img/deep/a.bmp"), shorter) << "an existing file is replaced";
}

TEST_F(LumSaveImageFileTest, AWriteThatFailsPartWayKeepsTheFileItWouldReplace) {
  const std::filesystem::path file = temp_.path() / "finger.bmp";
  std::vector<uint8_t> old_bytes(200000);
  // A varying pattern, so bytes lost, moved or overwritten in the old file would be noticed.
  for (size_t i = 0; i < old_bytes.size(); ++i) old_bytes[i] = static_cast<uint8_t>(i * 7);
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the save starts.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(old_bytes.data()), old_bytes.size());
  const std::string text = ToBase64(FingerBmp());

  int32_t result = 0;
  {
    // The new file has 93238 bytes, so a limit of 40000 stops it part of the way. The block ends
    // the limit's life before the results are checked.
    qz::testing::FileSizeLimit limit(40000);
    result = LumSaveImageFile(text.c_str(), static_cast<int32_t>(text.size()), file.c_str(), 0);
  }
  EXPECT_EQ(result, -104);
  EXPECT_EQ(testing::ReadFileBytes(file), old_bytes);
  // One entry means the old file alone is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.path()), std::filesystem::directory_iterator()), 1)
      << "the part written is removed";
}

TEST_F(LumSaveImageFileTest, Refusals) {
  // A plain file where the case "folder blocked by a file" needs a folder.
  std::ofstream(temp_.path() / "plain") << "x";
  std::filesystem::create_directory(temp_.path() / "folder");
  struct Case {
    const char* name;
    const char* text;
    int32_t length;
    std::string path;
  };
  // In the last case the parent folder exists, so the walk succeeds and the refusal comes from the
  // write, whose target is a folder.
  const Case cases[] = {
      {"no text", nullptr, 8, base_ + "/a.bmp"},
      {"no separator", text_.c_str(), length_, "imagetool-no-separator.bmp"},
      {"empty path", text_.c_str(), length_, ""},
      {"undecodable", "QUJ*", 4, base_ + "/bad/a.bmp"},
      {"empty text", "", 0, base_ + "/a.bmp"},
      {"folder blocked by a file", text_.c_str(), length_, base_ + "/plain/sub/a.bmp"},
      {"path names a folder", text_.c_str(), length_, base_ + "/folder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LumSaveImageFile(c.text, c.length, c.path.c_str(), 0), -104) << c.name;
  }
  EXPECT_EQ(LumSaveImageFile(text_.c_str(), length_, nullptr, 0), -104);
  // A bare name would be written to the working directory, so that is where a wrongly accepted
  // save would show.
  EXPECT_FALSE(std::filesystem::exists("imagetool-no-separator.bmp"));
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "a.bmp"));
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "bad/a.bmp"));
  EXPECT_TRUE(std::filesystem::is_directory(temp_.path() / "bad")) << "folders are made before the text is decoded";
}

}  // namespace
}  // namespace qz::imagetool
