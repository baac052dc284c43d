// Seeded hostile input for the decoder and the exports: mutated image files
// and random text must be refused or converted without touching memory past
// the result, and a refusal leaves the caller's output alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fpimage/imagetool/base64.h"
#include "fpimage/imagetool/lum_image_tool.h"
#include "fpimage/imagetool/tests/test_files.h"
#include "testing/mutator.h"

namespace qz::imagetool {
namespace {

// This character is outside the Base64 alphabet, so encoded output can't be mistaken for untouched
// buffer.
constexpr char kSentinel = '~';

TEST(ImageToolRandomInputTest, DecoderStaysInsideItsRoom) {
  // The seed is fixed so that a failing mutation comes up again at the same index.
  qz::testing::Mutator mutator(11);
  const std::string sample = testing::ToBase64(testing::GreyBmp(3, 2, {1, 2, 3, 4, 5, 6}));
  for (int i = 0; i < 2000; ++i) {
    const std::vector<uint8_t> mutated = mutator.Mutate(std::vector<uint8_t>(sample.begin(), sample.end()));
    const std::string text(mutated.begin(), mutated.end());
    const size_t room = Base64DecodeCapacity(text);
    // The four extra bytes lie beyond the span given to the decoder, so a write past its room
    // changes a 0xA5 and is caught below.
    std::vector<uint8_t> bytes(room + 4, 0xA5);
    const int count = Base64Decode(text, std::span(bytes).first(room));
    // A successful count stays strictly below the capacity, so even an empty result needs a room
    // of at least 1.
    ASSERT_TRUE(count == -1 || (count >= 0 && static_cast<size_t>(count) < room));
    for (size_t k = room; k < bytes.size(); ++k) ASSERT_EQ(bytes[k], 0xA5);
  }
}

TEST(ImageToolRandomInputTest, ExportsRefuseOrConvertMutatedFiles) {
  qz::testing::Mutator mutator(5);
  const std::vector<uint8_t> sample = testing::GreyBmp(9, 7, std::vector<uint8_t>(63, 100));
  // All exports share this buffer, so each check relies on the previous one having left it filled
  // with the sentinel.
  std::vector<char> out(1 << 18, kSentinel);
  for (int i = 0; i < 300; ++i) {
    const std::vector<uint8_t> file = mutator.Mutate(sample);
    if (file.empty()) continue;
    const std::string text = testing::ToBase64(file);
    const int32_t length = static_cast<int32_t>(text.size());
    // Runs one export writing through `written` and checks what it left.
    const auto check = [&](const char* name, auto call) {
      SCOPED_TRACE(::testing::Message() << name << " on mutation " << i);
      int32_t written = -1;
      const int32_t result = call(&written);
      // A nonzero result or an untouched length both mean that nothing was produced, and then
      // neither the length nor the first character may have changed.
      if (result != 0 || written == -1) {
        EXPECT_EQ(written, -1);
        EXPECT_EQ(out[0], kSentinel);
        return;
      }
      // A failed ASSERT here leaves only the lambda, skipping the refill below, so later checks on
      // the same buffer may then fail as well.
      ASSERT_GT(written, 0);
      ASSERT_LT(static_cast<size_t>(written), out.size());
      // The character just after the reported length must be untouched, which also rules out a
      // terminating zero there.
      EXPECT_EQ(out[written], kSentinel);
      std::fill(out.begin(), out.begin() + written, kSentinel);
    };
    check("recolour", [&](int32_t* w) { return LumChangeImageColor(text.c_str(), length, 0x00FF00, out.data(), w); });
    check("combine",
          [&](int32_t* w) { return LumGenImage(text.c_str(), length, text.c_str(), length, out.data(), w); });
    check("resize", [&](int32_t* w) { return LumBmpSize(text.c_str(), length, 9, 7, 4, 4, out.data(), w); });
    check("png", [&](int32_t* w) { return LumBmp2Png(text.c_str(), length, 9, 7, 4, 4, out.data(), w); });
    check("cut", [&](int32_t* w) { return LumBmpCutSize(text.c_str(), length, 0, 0, 0, -1, out.data(), w); });
  }
}

}  // namespace
}  // namespace qz::imagetool
