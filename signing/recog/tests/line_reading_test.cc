// Lines written with the sample image's characters, in known boxes, read
// back through the interface as the signing window reads them: line mode,
// language 1, range 15, 204,800 bytes of work memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "signing/recog/recog.h"
#include "signing/recog/tests/engine_fixture.h"
#include "signing/recog/tests/support/guarded_image.h"
#include "testing/recog_image/recog_image.h"
#include "testing/recog_image/sample_image.h"

namespace qz::recog {
namespace {

using recog_image::AlignedImage;
using recog_image::LineLayout;
using recog_image::WriteLine;

class LineReadingTest : public ::testing::Test {
 protected:
  explicit LineReadingTest(int32_t preselection = 0) : image_(recog_image::SampleLineImage(preselection)) {
    EXPECT_EQ(engine_.Init(), 0);
    EXPECT_EQ(engine_.Attach(image_, kRecogSimplifiedChinese), 0);
    EXPECT_EQ(RecogSetMode(engine_.context(), kRecogModeLine), 0);
    EXPECT_EQ(RecogSetRange(engine_.context(), 15), 0);
  }

  std::vector<std::u16string> Read(const int16_t* trace, size_t values) {
    EXPECT_EQ(RecogRecognize(engine_.context(), trace, static_cast<int32_t>(values / 2)), 0);
    char16_t list[400] = {};
    const int32_t count = RecogFetchCandidates(engine_.context(), 10, list);
    std::vector<std::u16string> texts;
    const char16_t* at = list;
    for (int32_t i = 0; i < count; ++i) {
      texts.emplace_back(at);
      at += texts.back().size() + 1;
    }
    return texts;
  }
  std::vector<std::u16string> Read(const std::vector<int16_t>& trace) { return Read(trace.data(), trace.size()); }
  std::u16string Best(const std::vector<int16_t>& trace) {
    const std::vector<std::u16string> texts = Read(trace);
    return texts.empty() ? u"" : texts[0];
  }

  AlignedImage image_;
  testing::Engine engine_;
};

const std::u16string kLines[] = {u"\u4E2D\u5C71",       u"\u5927\u4EBA",       u"\u4E00\u4E8C\u4E09",
                                 u"\u65E5\u53E3\u5341", u"\u5C0F\u516B\u4EBA", u"\u5C71\u4E2D\u5927\u5C0F"};

TEST_F(LineReadingTest, LinesReadAsTheirText) {
  const LineLayout layouts[] = {{}, {.left = 5, .top = 100, .size = 40, .gap = 20}, {.size = 90, .gap = 45}};
  for (const LineLayout& layout : layouts) {
    for (const std::u16string& line : kLines) {
      const std::vector<std::u16string> texts = Read(WriteLine(line, layout));
      ASSERT_FALSE(texts.empty()) << layout.size;
      EXPECT_EQ(texts[0], line) << layout.size;
      for (size_t i = 1; i < texts.size(); ++i) EXPECT_NE(texts[i], texts[0]) << "texts are distinct";
    }
  }
  EXPECT_EQ(Best(WriteLine(recog_image::SampleCharacters())), recog_image::SampleCharacters());
}

TEST_F(LineReadingTest, TwoRecognitionsInARowOnOneContext) {
  const std::vector<int16_t> first = WriteLine(kLines[0]);
  const std::vector<int16_t> second = WriteLine(kLines[5]);
  EXPECT_EQ(Best(first), kLines[0]);
  EXPECT_EQ(Best(second), kLines[5]);
  EXPECT_EQ(Best(second), kLines[5]);
  EXPECT_EQ(Best(first), kLines[0]);
}

// `strokes` (each ended by (-1, 0)) in front of the line's trace.
std::vector<int16_t> Before(std::vector<int16_t> strokes, const std::vector<int16_t>& line) {
  strokes.insert(strokes.end(), line.begin(), line.end());
  return strokes;
}

// A tap of the pen where the first stroke starts, and a lead-in stroke
// touching the first character, are read as part of it.
TEST_F(LineReadingTest, ALeadingDotOrFlourishIsNotReadAsACharacter) {
  const LineLayout layout{.left = 60};
  const std::vector<int16_t> line = WriteLine(kLines[0], layout);
  const int16_t x = line[0], y = line[1];
  EXPECT_EQ(Best(Before({x, y, static_cast<int16_t>(x + 1), y, -1, 0}, line)), kLines[0]) << "dot";
  EXPECT_EQ(Best(Before({60, 40, 64, 36, 68, 35, 72, 37, -1, 0}, line)), kLines[0]) << "flourish";
}

// The halves of 八 and of 人, pulled apart, are two segments that the
// search reads as one character, alone and before another.
TEST_F(LineReadingTest, ACharacterWrittenInTwoSeparatedHalves) {
  const std::pair<char16_t, int16_t> cases[] = {{u'\u516B', 14}, {u'\u4EBA', 8}};
  for (const auto& [code, apart] : cases) {
    std::vector<int16_t> halves = recog_image::WriteCharacter(code, 20, 20, 60);
    bool second = false;
    for (size_t i = 0; i < halves.size(); i += 2) {
      if (halves[i] == -1) {
        second = true;
      } else if (second) {
        halves[i] = static_cast<int16_t>(halves[i] + apart);
      }
    }
    const std::vector<int16_t> alone = Before(halves, {-1, -1});
    EXPECT_EQ(Best(alone), std::u16string(1, code));
    const std::vector<int16_t> line = Before(halves, WriteLine(u"\u5C71", LineLayout{.left = 130}));
    EXPECT_EQ(Best(line), std::u16string({code, u'\u5C71'}));
  }
}

// The caller's trace may be read-only, and a character of many points is
// read on its first 1,020 pairs: the trace ends at an inaccessible page.
TEST_F(LineReadingTest, TheTraceIsOnlyReadAndNeverPastItsEnd) {
  std::vector<int16_t> dense;
  for (int i = 0; i < 3000; ++i) dense.insert(dense.end(), {static_cast<int16_t>(20 + i / 50), 50});
  dense.insert(dense.end(), {-1, 0});
  const std::vector<int16_t> lines[] = {WriteLine(kLines[3]), Before(dense, WriteLine(kLines[0], {.left = 150}))};
  for (const std::vector<int16_t>& trace : lines) {
    std::vector<uint8_t> bytes(trace.size() * 2);
    std::memcpy(bytes.data(), trace.data(), bytes.size());
    testing::GuardedImage guarded(bytes);
    const std::vector<std::u16string> texts = Read(reinterpret_cast<const int16_t*>(guarded.data()), trace.size());
    ASSERT_FALSE(texts.empty());
  }
  EXPECT_EQ(Read(WriteLine(kLines[3]))[0], kLines[3]);
}

TEST_F(LineReadingTest, LinesReadInEveryLineMode) {
  for (int32_t mode : {kRecogModeLine3, kRecogModeLine4, kRecogModeLine}) {
    ASSERT_EQ(RecogSetMode(engine_.context(), mode), 0);
    for (const std::u16string& line : kLines) EXPECT_EQ(Best(WriteLine(line)), line) << mode;
  }
}

class PreselectedLineReadingTest : public LineReadingTest {
 protected:
  PreselectedLineReadingTest() : LineReadingTest(1) {}
};

// Modes 2 and 3 consult the pre-selected spans.
TEST_F(PreselectedLineReadingTest, LinesReadAsTheirText) {
  for (int32_t mode : {kRecogModeLine3, kRecogModeLine}) {
    ASSERT_EQ(RecogSetMode(engine_.context(), mode), 0);
    for (const std::u16string& line : kLines) EXPECT_EQ(Best(WriteLine(line)), line) << mode;
    EXPECT_EQ(Best(WriteLine(recog_image::SampleCharacters())), recog_image::SampleCharacters()) << mode;
  }
}

}  // namespace
}  // namespace qz::recog
