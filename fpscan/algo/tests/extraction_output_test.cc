/*
 * Runs the output steps of an extraction on hand-made inputs small enough to check by eye.
 * MarkMinutiae draws into the image it is given, while StoreBlockField and StoreSingularPoints
 * copy their source into one ParsedFeatures record in turn.
 */
#include "fpscan/algo/extraction_output.h"

#include <gtest/gtest.h>

#include <memory>

#include "fpscan/algo/tests/image_fixtures.h"

namespace qz::fpalgo {
namespace {

TEST(MarkMinutiaeTest, MarksNeighboursInsideTheImageOnlyAndStopsAtTheLimit) {
  Image2D image = MakeImage(6, 5, [](int32_t, int32_t) { return 200; });
  auto features = std::make_unique<ParsedFeatures>();
  const int32_t xy[4][2] = {{0, 0}, {5, 4}, {5, 1}, {2, 2}};  // the last one is beyond the limit
  for (int32_t i = 0; i < 4; ++i) {
    features->minutiaX[i] = xy[i][0];
    features->minutiaY[i] = xy[i][1];
  }
  features->minutiaCount = 4;
  MarkMinutiae(image, *features, 3);
  // A mark is the 3 by 3 square round the point, clipped to the image: (5,4) blackens columns 4 to
  // 5 of rows 3 to 4. (2,2) keeps its 200, being fourth with a limit of 3.
  const char* expected[5] = {"##..##", "##..##", "....##", "....##", "....##"};
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(image[y][x], expected[y][x] == '#' ? 0 : 200) << x << "," << y;
  }
}

TEST(StoreExtractionResultsTest, CopiesTheBlockFieldAndSingularPoints) {
  BlockField field;
  field.cols = 130;  // wider than the record holds
  field.rows = 2;
  for (int32_t i = 0; i < 260; ++i) field.code.push_back(static_cast<uint8_t>(i % 121));
  field.unreliability.assign(260, 0);
  auto features = std::make_unique<ParsedFeatures>();
  StoreBlockField(field, *features);
  EXPECT_EQ(features->fieldCols, kFieldSide);
  EXPECT_EQ(features->fieldRows, 2);
  EXPECT_EQ(features->field[0][127], 127 % 121);
  // Source rows are 130 codes apart, so row 1 starts at code 130, value 9. A copy stepping by the
  // clipped width would read code 128, value 7.
  EXPECT_EQ(features->field[1][0], 130 % 121);
  EXPECT_EQ(features->field[1][127], 257 % 121);

  SingularPointList points;
  points.count = 2;
  points.points[0] = {10, 20, 30, 1};
  points.points[1] = {40, 50, 60, -1};
  StoreSingularPoints(points, *features);
  EXPECT_EQ(features->singularCount, 2);
  EXPECT_EQ(features->singularX[1], 40);
  EXPECT_EQ(features->singularY[1], 50);
  EXPECT_EQ(features->singularDirection[1], 60);
  EXPECT_EQ(features->singularKind[1], -1);
}

}  // namespace
}  // namespace qz::fpalgo
