/*
 * Draws thin black ridges on white images and checks how ridge endings and forks are found, given
 * a direction, validated and finally compacted. Detection fills a feature list in row order;
 * validation then writes a reject mark over the direction of a bad minutia, and compaction removes
 * the marked entries. The tests follow those stages, so a reject code is read from the direction
 * field throughout. Directions count 240 to the turn, while the codes in an orientation image
 * cover half a turn in 120 steps and carry the background flag in bit 0x80.
 */
#include "fpscan/algo/minutiae_detect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fpscan/algo/skeleton.h"
#include "fpscan/algo/tests/image_fixtures.h"

namespace qz::fpalgo {
namespace {

Image2D White(int32_t w, int32_t h) {
  return MakeImage(w, h, [](int32_t, int32_t) { return 255; });
}

// Copies the image as one block from the start of row 0, which relies on the rows following one
// another without gaps. Taken before and after a call, it shows whether the call left the image as
// it was.
std::vector<uint8_t> Pixels(const Image2D& image) {
  return std::vector<uint8_t>(image[0], image[0] + static_cast<size_t>(image.width()) * image.height());
}

// Both ends are drawn, so a ridge from 10 to 40 has 31 pixels and 30 steps.
void HorizontalRidge(Image2D& image, int32_t y, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x <= x1; ++x) image[y][x] = 0;
}

TEST(EndingDirectionTest, PointsAlongTheRidgeOrFailsOnShortRidges) {
  Image2D image = White(60, 40);
  HorizontalRidge(image, 10, 10, 40);  // 31 pixels
  HorizontalRidge(image, 30, 10, 29);  // 20 pixels: 19 steps
  const std::vector<uint8_t> before = Pixels(image);
  // The arguments are row first, then column. At the left end the ridge runs towards larger x,
  // which is direction 0; at the right end it runs back, half a turn away, which is 120.
  EXPECT_EQ(EndingDirection(image, 10, 10), 0);
  EXPECT_EQ(EndingDirection(image, 10, 40), 120);
  EXPECT_EQ(EndingDirection(image, 30, 10), kNoDirection);
  // Following a ridge must leave no trace in the image, also when the ridge turned out too short.
  EXPECT_EQ(Pixels(image), before);
}

// A fork at (30, 30): a stem to the left, branches up-right and down-right
// (at most 25 long).
Image2D Fork(int32_t stem, int32_t branch) {
  Image2D image = White(70, 62);
  HorizontalRidge(image, 30, 30 - stem, 30);
  // Successive branch pixels touch at their corners, so the ridge hangs together only when
  // diagonal neighbours count as connected.
  for (int32_t i = 1; i <= branch; ++i) {
    image[30 - i][30 + i] = 0;
    image[30 + i][30 + i] = 0;
  }
  return image;
}

TEST(BifurcationDirectionTest, MeanOfTheClosestBranchesOrRejection) {
  Image2D fork = Fork(25, 25);
  const std::vector<uint8_t> before = Pixels(fork);
  // The branches point to 30 and 210 and the stem to 120. The stem is 90 away from either branch
  // and the branches are 60 apart, so they are the closest two and their mean is taken across
  // zero.
  EXPECT_EQ(BifurcationDirection(fork, 30, 30), 0);  // between 210 and 30, across 0
  EXPECT_EQ(Pixels(fork), before);

  // One short arm is enough for rejection, whether it is a branch or the stem.
  Image2D short_branch = Fork(25, 8);
  EXPECT_EQ(BifurcationDirection(short_branch, 30, 30), kShortBranch);
  Image2D short_stem = Fork(9, 25);
  EXPECT_EQ(BifurcationDirection(short_stem, 30, 30), kShortBranch);
}

TEST(LocalOrientationDeviationTest, ScalesTheMeanDifference) {
  const Image2D uniform = MakeImage(40, 40, [](int32_t, int32_t) { return 17; });
  EXPECT_EQ(LocalOrientationDeviation(uniform, 20, 20, 10), 0);
  Image2D crossed = MakeImage(40, 40, [](int32_t, int32_t) { return 0x80 | 60; });  // background bit ignored
  crossed[20][20] = 0;
  // The window of radius 10 has 21 * 21 = 441 pixels. All but the centre differ from it by 60, the
  // largest possible difference between two codes, so the result is just under full scale: 254.
  EXPECT_EQ(LocalOrientationDeviation(crossed, 20, 20, 10), 255 * 440 / 441);
  // With an undefined code at the centre there is nothing to compare with, and the deviation is 0.
  crossed[20][20] = 127;
  EXPECT_EQ(LocalOrientationDeviation(crossed, 20, 20, 10), 0);
  // Clipped at the corner, undefined codes not counted: 3 of 4 pixels differ by 30.
  Image2D corner = MakeImage(40, 40, [](int32_t x, int32_t y) { return x + y > 2 ? 127 : 30; });
  corner[0][0] = 0;
  // At the corner the window shrinks to 2 x 2 and the divisor with it: 22950 / 240 gives 95.
  EXPECT_EQ(LocalOrientationDeviation(corner, 0, 0, 1), 3 * 30 * 255 / (4 * 60));
}

TEST(DetectMinutiaeTest, KeepsTheFirst128InRowOrder) {
  // 100 vertical dashes of 5 pixels: 200 endings.
  Image2D image = White(120, 120);
  // The dashes are 11 apart and 5 long, so they never touch and each contributes exactly two
  // endings.
  for (int32_t i = 0; i < 100; ++i) {
    const int32_t x = 5 + (i % 10) * 11, y = 5 + (i / 10) * 11;
    for (int32_t k = 0; k < 5; ++k) image[y + k][x] = 0;
  }
  ParsedFeatures list;
  ASSERT_TRUE(DetectMinutiae(image, AllocImage2D(120, 120).value(), list));
  // The list is cut off at its capacity without reporting failure. 128 endings are six full rows
  // of dashes, 20 each, and the first 8 tops of the seventh.
  ASSERT_EQ(list.minutiaCount, kMaxMinutiae);
  for (int32_t i = 0; i < kMaxMinutiae; ++i) {
    const int32_t dash_row = i / 20, in_row = i % 20;  // 10 tops, then 10 bottoms
    EXPECT_EQ(list.minutiaY[i], 5 + dash_row * 11 + (in_row < 10 ? 0 : 4)) << i;
    EXPECT_EQ(list.minutiaX[i], 5 + (in_row % 10) * 11) << i;
    EXPECT_EQ(list.minutiaType[i], 0);
    EXPECT_EQ(list.minutiaDirection[i], kNoDirection);  // dashes are too short
  }
}

TEST(DetectMinutiaeTest, FindsEndingsAndForksOnTheForeground) {
  Image2D image = Fork(25, 25);
  Image2D orientation = AllocImage2D(70, 62).value();
  ParsedFeatures list;
  ASSERT_TRUE(DetectMinutiae(image, orientation, list));
  ASSERT_EQ(list.minutiaCount, 4);  // top branch end, stem end, fork, bottom end
  EXPECT_EQ(list.minutiaType[1], 0);
  EXPECT_EQ(list.minutiaX[1], 5);
  EXPECT_EQ(list.minutiaDirection[1], 0);
  EXPECT_EQ(list.minutiaType[2], 1);
  EXPECT_EQ(list.minutiaX[2], 30);
  EXPECT_EQ(list.minutiaDirection[2], 0);
  EXPECT_EQ(list.minutiaExtra[2], 0);

  for (int32_t x = 0; x < 70; ++x) orientation[30][x] = 0x80;
  // The list still holds the four minutiae of the first call; a count of 2 shows that detection
  // starts the list afresh.
  ASSERT_TRUE(DetectMinutiae(image, orientation, list));
  EXPECT_EQ(list.minutiaCount, 2);  // the stem end and the fork lie on background
}

struct Minutia {
  int32_t x, y, direction, type;
};

ParsedFeatures ListOf(const std::vector<Minutia>& minutiae) {
  ParsedFeatures list;
  for (const Minutia& m : minutiae) {
    const int32_t i = list.minutiaCount++;
    list.minutiaX[i] = m.x;
    list.minutiaY[i] = m.y;
    list.minutiaDirection[i] = m.direction;
    list.minutiaType[i] = m.type;
    // Stores the original index as the extra value, so tests can tell which minutiae survived
    // compaction.
    list.minutiaExtra[i] = i;
  }
  return list;
}

// Runs validation without the contrast check on a 100 x 100 image. Unless a test passes its own
// orientation image, the blank one serves for both arguments and marks no background.
ParsedFeatures Validated(std::vector<Minutia> minutiae, bool remove_opposed, const Image2D* orientation = nullptr) {
  const Image2D foreground = AllocImage2D(100, 100).value();
  ParsedFeatures list = ListOf(minutiae);
  EXPECT_TRUE(ValidateMinutiae(foreground, orientation ? *orientation : foreground, list, remove_opposed, false));
  return list;
}

TEST(ValidateMinutiaeTest, RejectsCrowdsOfMoreThanFiveNeighbours) {
  // Neighbours at (+-8, +-8) and (+-11, 0): IntSqrt2 11 and 11, below 15.
  const std::vector<Minutia> around = {{42, 42, 10, 0}, {58, 42, 20, 0}, {39, 50, 30, 0},
                                       {61, 50, 40, 0}, {42, 58, 50, 0}, {58, 58, 60, 0}};
  std::vector<Minutia> six = around;
  // Inserted in the middle so that the list stays in order of y, as detection would deliver it.
  six.insert(six.begin() + 2, {50, 50, 0, 0});
  const ParsedFeatures crowded = Validated(six, false);
  EXPECT_EQ(crowded.minutiaDirection[2], kCrowded);
  // The outer minutiae are not crowded themselves: (42, 42) has just (50, 50) and (39, 50) within
  // the limit.
  for (int32_t i : {0, 1, 3, 4, 5, 6}) EXPECT_GE(crowded.minutiaDirection[i], 0) << i;

  std::vector<Minutia> five(around.begin(), around.end() - 1);
  five.insert(five.begin() + 2, {50, 50, 0, 0});
  EXPECT_EQ(Validated(five, false).minutiaDirection[2], 0);
}

// Two minutiae that lie close and point against each other are both rejected. The direction may be
// off from 120 by 18 at most, so 138 is still opposed and 139 is not, and forks are paired over a
// longer distance than endings.
TEST(ValidateMinutiaeTest, RejectsOpposedPairs) {
  const struct {
    Minutia a, b;
    bool rejected;
  } cases[] = {
      {{50, 50, 0, 1}, {54, 50, 120, 1}, true},                                              // forks 4 apart, opposed
      {{50, 50, 0, 1}, {54, 50, 138, 1}, true},                                              // 120 + 18
      {{50, 50, 0, 1}, {54, 50, 139, 1}, false}, {{50, 50, 0, 1}, {56, 50, 120, 1}, false},  // IntSqrt2 7
      {{50, 50, 0, 0}, {54, 50, 120, 0}, false},  // endings need IntSqrt2 below 3
      {{50, 50, 0, 0}, {51, 51, 120, 0}, true},  {{50, 50, 0, 0}, {52, 50, 120, 0}, false},  // IntSqrt2(2, 0) = 3
  };
  for (const auto& c : cases) {
    const ParsedFeatures list = Validated({c.a, c.b}, true);
    EXPECT_EQ(list.minutiaDirection[0] == kOpposedPair && list.minutiaDirection[1] == kOpposedPair, c.rejected)
        << c.b.x << "," << c.b.y << " " << c.b.direction;
  }
  // The same pair that is rejected above keeps its directions when the removal is switched off.
  EXPECT_EQ(Validated({{50, 50, 0, 1}, {54, 50, 120, 1}}, false).minutiaDirection[0], 0);
}

TEST(ValidateMinutiaeTest, RejectsMinutiaeNearTheBorderOrBackground) {
  const ParsedFeatures border =
      Validated({{9, 50, 0, 0}, {10, 50, 0, 0}, {50, 90, 0, 0}, {50, 89, 0, 0}, {60, 60, kCrowded, 0}}, false);
  // Ten pixels must lie between a minutia and the image edge: x = 9 has nine before it, x = 10 has
  // ten, and y = 89 has ten after it in a height of 100.
  EXPECT_EQ(border.minutiaDirection[0], kNearBorder);
  EXPECT_EQ(border.minutiaDirection[1], 0);
  EXPECT_EQ(border.minutiaDirection[2], kNearBorder);
  EXPECT_EQ(border.minutiaDirection[3], 0);
  EXPECT_EQ(border.minutiaDirection[4], kCrowded);  // an earlier mark stays

  Image2D orientation = AllocImage2D(100, 100).value();
  // This single background pixel is 10 left of and 10 above (50, 50), which is close enough to
  // reject it, but 11 from (51, 51) both ways, which is not.
  orientation[40][40] = 0x80;
  const ParsedFeatures background = Validated({{50, 50, 0, 0}, {51, 51, 0, 0}}, false, &orientation);
  EXPECT_EQ(background.minutiaDirection[0], kNearBorder);
  EXPECT_EQ(background.minutiaDirection[1], 0);
}

TEST(ValidateMinutiaeTest, ContrastCheckWantsRidgesAcrossTheDirection) {
  const Image2D across = RidgePattern(100, 100, 0, 8);  // horizontal ridges
  const Image2D flat = MakeImage(100, 100, [](int32_t, int32_t) { return 128; });
  const Image2D orientation = AllocImage2D(100, 100).value();
  const struct {
    const Image2D* image;
    int32_t direction;
    bool rejected;
  } cases[] = {{&across, 0, false}, {&across, 120, false}, {&across, 60, true}, {&flat, 0, true}};
  // Directions 0 and 120 lie on the same line, along the ridges, and both pass; 60 is a quarter
  // turn off and fails, as does an image without ridges. Without the check the direction comes
  // back unchanged in all four cases.
  for (const auto& c : cases) {
    ParsedFeatures list = ListOf({{50, 50, c.direction, 0}});
    ASSERT_TRUE(ValidateMinutiae(*c.image, orientation, list, true, true));
    EXPECT_EQ(list.minutiaDirection[0] == kNoRidgeContrast, c.rejected) << c.direction;
    ParsedFeatures unchecked = ListOf({{50, 50, c.direction, 0}});
    ASSERT_TRUE(ValidateMinutiae(*c.image, orientation, unchecked, true, false));
    EXPECT_EQ(unchecked.minutiaDirection[0], c.direction);
  }
}

TEST(PatchTest, SmoothingCopiesTheInnerEdgeOutwards) {
  RidgePatch patch{};
  for (size_t r = 0; r < kPatchSide; ++r) {
    for (size_t c = 0; c < kPatchSide; ++c) patch[r][c] = static_cast<int32_t>(r * 9);
  }
  patch[5][5] = 90;  // mean with its window: (8 * 45 + 90) / 9 = 50
  SmoothPatch3x3(patch);
  EXPECT_EQ(patch[5][5], 50);
  // The window of this neighbour also contains the raised pixel, so its mean rises from 45 to 50
  // as well. Had the smoothing read values it had already replaced, the two results would differ.
  EXPECT_EQ(patch[5][4], 50);
  // The outermost rows and columns have no full window and take the smoothed value next to them:
  // row 1 is the mean of 0, 9 and 18, and row 0 repeats that 9.
  EXPECT_EQ(patch[0][7], patch[1][7]);
  EXPECT_EQ(patch[1][7], 9);
  EXPECT_EQ(patch[29][7], 28 * 9);
  EXPECT_EQ(patch[12][0], 12 * 9);
  EXPECT_EQ(patch[12][29], 12 * 9);

  // Vertical steps of 9 everywhere: each half mean is 9 * 100 (bottom 9 * 100 * 14 / 15).
  for (size_t r = 0; r < kPatchSide; ++r) {
    for (size_t c = 0; c < kPatchSide; ++c) patch[r][c] = static_cast<int32_t>(r * 9);
  }
  EXPECT_FALSE(PatchLacksRidges(patch));
  for (size_t r = 0; r < kPatchSide; ++r) {
    for (size_t c = 0; c < kPatchSide; ++c) patch[r][c] = static_cast<int32_t>(r);  // steps of 1: means 100
  }
  EXPECT_TRUE(PatchLacksRidges(patch));
  // Only the top half has steps here, and one good half is not enough for the patch to pass.
  for (size_t r = 0; r < kPatchSide; ++r) {
    for (size_t c = 0; c < kPatchSide; ++c) patch[r][c] = r < 15 ? static_cast<int32_t>(r * 9) : 0;  // bottom flat
  }
  EXPECT_TRUE(PatchLacksRidges(patch));
}

// Direction 0 and 239 are the ends of the valid range and must not be mistaken for marks. The
// extras 0, 2 and 4 are the original indices, which shows that all fields moved together.
TEST(CompactMinutiaeTest, DropsMarkedOnesKeepingOrder) {
  ParsedFeatures list =
      ListOf({{10, 10, 5, 0}, {20, 10, kCrowded, 1}, {30, 10, 0, 1}, {40, 12, kShortBranch, 1}, {50, 12, 239, 0}});
  CompactMinutiae(list);
  ASSERT_EQ(list.minutiaCount, 3);
  const int32_t xs[] = {10, 30, 50}, directions[] = {5, 0, 239}, types[] = {0, 1, 0}, extras[] = {0, 2, 4};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list.minutiaX[i], xs[i]);
    EXPECT_EQ(list.minutiaDirection[i], directions[i]);
    EXPECT_EQ(list.minutiaType[i], types[i]);
    EXPECT_EQ(list.minutiaExtra[i], extras[i]);
  }
}

}  // namespace
}  // namespace qz::fpalgo
