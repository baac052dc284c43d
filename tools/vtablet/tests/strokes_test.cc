/*
 * Checks how ParseStrokes splits and rejects text, and that TestSignature stays inside a given pad
 * size.
 */
#include "tools/vtablet/strokes.h"

#include <gtest/gtest.h>

namespace qz::vtablet {
namespace {

TEST(StrokesTest, ParsesPointsCommentsAndStrokeBreaks) {
  std::string error;
  // The two empty lines and the "-" make one break between them, and the opening comment line
  // makes none because no point precedes it.
  auto strokes = ParseStrokes("# a test\n10 20 300\n 11\t21 301 # trailing\n\n\n-\n5 6 0\r\n", &error);
  ASSERT_TRUE(strokes.has_value()) << error;
  ASSERT_EQ(strokes->size(), 2u);
  EXPECT_EQ((*strokes)[0], (Stroke{{10, 20, 300}, {11, 21, 301}}));
  EXPECT_EQ((*strokes)[1], (Stroke{{5, 6, 0}}));
  EXPECT_TRUE(ParseStrokes("", &error)->empty());
}

TEST(StrokesTest, NamesTheFirstMalformedLine) {
  // Too few numbers, too many, a negative one and a non-number, each after a valid line so that
  // the reported number must be 2.
  for (const char* text : {"1 2 3\n1 2\n", "1 2 3\n1 2 3 4\n", "1 2 3\n-1 2 3\n", "1 2 3\nx y z\n"}) {
    std::string error;
    EXPECT_FALSE(ParseStrokes(text, &error).has_value()) << text;
    EXPECT_EQ(error, "line 2: expected \"x y pressure\"") << text;
  }
}

TEST(StrokesTest, TestSignatureStaysOnThePad) {
  const auto strokes = TestSignature(8320, 4992);
  ASSERT_EQ(strokes.size(), 3u);
  for (const Stroke& stroke : strokes) {
    for (const PenPoint& p : stroke) {
      EXPECT_GT(p.x, 0);
      EXPECT_LT(p.x, 8320);
      EXPECT_GT(p.y, 0);
      EXPECT_LT(p.y, 4992);
      EXPECT_GT(p.pressure, 42);
    }
  }
}

}  // namespace
}  // namespace qz::vtablet
