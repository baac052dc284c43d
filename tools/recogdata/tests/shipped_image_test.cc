// The data image the program ships: the engine's sized attach accepts it,
// and hand-written traces of a few characters come back as those characters.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "signing/recog/recog.h"
#include "tools/recogdata/hand_samples.h"

namespace qz::recogdata {
namespace {

std::vector<uint32_t> ReadImage(size_t* size) {
  std::ifstream in(QZ_SHIPPED_IMAGE, std::ios::binary | std::ios::ate);
  *size = in ? static_cast<size_t>(in.tellg()) : 0;
  std::vector<uint32_t> words(*size / 4 + 1, 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(*size));
  return words;
}

class ShippedImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = ReadImage(&size_);
    ASSERT_GT(size_, 1000000u);
    std::memset(&context_, 0, sizeof context_);
    ASSERT_EQ(recog::RecogInit(&context_, memory_.data(), 204800), 0);
    ASSERT_EQ(recog::RecogAttachDataSized(&context_, image_.data(), size_, recog::kRecogSimplifiedChinese), 0);
    ASSERT_EQ(recog::RecogSetMode(&context_, recog::kRecogModeCharacter), 0);
    // The ideographs only: a cross is as much "+" as it is U+5341.
    ASSERT_EQ(recog::RecogSetRange(&context_, 1), 0);
  }

  std::u16string Top(const std::vector<int16_t>& trace, int count) {
    EXPECT_EQ(recog::RecogRecognize(&context_, trace.data(), static_cast<int32_t>(trace.size() / 2)), 0);
    char16_t list[64] = {};
    const int32_t n = recog::RecogFetchCandidates(&context_, count, list);
    std::u16string top;
    for (int32_t i = 0; i < n; ++i) top += list[2 * i];
    return top;
  }

  std::vector<uint32_t> memory_ = std::vector<uint32_t>(204800 / 4);
  std::vector<uint32_t> image_;
  size_t size_ = 0;
  recog::RecogContext context_;
};

TEST_F(ShippedImageTest, RecognisesHandWrittenCharacters) {
  for (const HandSample& sample : HandWrittenSamples()) {
    EXPECT_EQ(Top(ToStrokeTrace(sample.strokes), 1), std::u16string(1, sample.code));
  }
}

}  // namespace
}  // namespace qz::recogdata
