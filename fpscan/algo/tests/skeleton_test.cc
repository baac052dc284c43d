/*
 * Exercises the operations on ridge skeletons, where 0 is ridge and 255 is white: counting
 * branches, drawing and testing lines, thinning, joining broken ridges, and tracing and cleaning
 * forks. Small helpers build shapes as pixel sets and paint them on a white image. Where the exact
 * outcome is known, the black pixels left are read back and compared as a whole set, so one stray
 * or lost pixel fails the test. Argument order varies: images and CrossingNumber take the row
 * first, while pixel pairs, DrawLine, LineBlocked and TraceBranches take x first.
 */
#include "fpscan/algo/skeleton.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "fpscan/algo/skeleton_repair.h"
#include "fpscan/algo/tests/image_fixtures.h"
#include "fpscan/algo/thinning.h"

namespace qz::fpalgo {
namespace {

using Pixels = std::set<std::pair<int32_t, int32_t>>;  // (x, y)

Image2D White(int32_t w, int32_t h) {
  return MakeImage(w, h, [](int32_t, int32_t) { return 255; });
}

// Only an exact 0 counts as black, the same rule ThinRidges applies.
Pixels BlackPixels(const Image2D& image) {
  Pixels black;
  for (int32_t y = 0; y < image.height(); ++y) {
    for (int32_t x = 0; x < image.width(); ++x) {
      if (image[y][x] == 0) black.insert({x, y});
    }
  }
  return black;
}

// Coordinates are not clipped here, so every pixel must lie inside the image.
void Paint(Image2D& image, const Pixels& pixels) {
  for (auto [x, y] : pixels) image[y][x] = 0;
}

// Both ends are included: Row(30, 10, 30) holds 21 pixels. An x1 below x0 gives an empty set.
Pixels Row(int32_t y, int32_t x0, int32_t x1) {
  Pixels p;
  for (int32_t x = x0; x <= x1; ++x) p.insert({x, y});
  return p;
}

Pixels Column(int32_t x, int32_t y0, int32_t y1) {
  Pixels p;
  for (int32_t y = y0; y <= y1; ++y) p.insert({x, y});
  return p;
}

// Shared pixels merge, so parts may overlap where they meet.
Pixels Join(std::initializer_list<Pixels> parts) {
  Pixels all;
  for (const Pixels& p : parts) all.insert(p.begin(), p.end());
  return all;
}

TEST(CrossingNumberTest, CountsRidgeBranches) {
  Image2D image = White(9, 9);
  // The row ends at (4, 4), whose two diagonal neighbours on the right complete a three-way fork
  // without touching each other.
  Paint(image, Join({Row(4, 1, 4), {{5, 3}, {5, 5}}, {{7, 7}}}));
  EXPECT_EQ(CrossingNumber(image, 4, 1), 1);   // end
  EXPECT_EQ(CrossingNumber(image, 4, 2), 2);   // middle
  EXPECT_EQ(CrossingNumber(image, 4, 4), 3);   // fork
  EXPECT_EQ(CrossingNumber(image, 7, 7), 0);   // isolated
  EXPECT_EQ(CrossingNumber(image, 0, 0), -1);  // white
  image[0][0] = 0;
  EXPECT_EQ(CrossingNumber(image, 0, 0), 0);  // outside neighbours count as white
}

// The first two cases are one segment drawn both ways. Halfway values round in the direction of
// travel: going down, y = 0.5 becomes 1, and coming back, 1.5 becomes 1 and 0.5 becomes 0. The
// pixels therefore depend on which end comes first. A line of no length draws nothing, not even
// its start.
TEST(DrawLineTest, StepsAlongTheLongerAxisWithTheRoundedAccumulator) {
  const struct {
    int32_t x0, y0, x1, y1;
    Pixels pixels;
  } cases[] = {
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {4, 2, 0, 0, {{4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {1, 1, 3, 3, {{1, 1}, {2, 2}, {3, 3}}},
      {2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
      {3, 3, 3, 3, {}},
  };
  for (const auto& c : cases) {
    Image2D image = White(6, 6);
    DrawLine(c.x0, c.y0, c.x1, c.y1, image);
    EXPECT_EQ(BlackPixels(image), c.pixels) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
  Image2D image = White(4, 4);
  DrawLine(-3, -3, 6, 6, image);  // clipped to the image
  EXPECT_EQ(BlackPixels(image), (Pixels{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
}

TEST(LineBlockedTest, LooksAtTheWalkedPixelsAfterTheStart) {
  Image2D image = White(10, 10);
  image[2][2] = 0;  // start
  image[2][8] = 0;  // end
  // Black pixels at both ends do not block the line, so two ridge pixels can be tested for a clear
  // path between them.
  EXPECT_FALSE(LineBlocked(2, 2, 8, 2, image));
  // A line from a point to itself counts as blocked.
  EXPECT_TRUE(LineBlocked(2, 2, 2, 2, image));
  image[2][5] = 0;
  EXPECT_TRUE(LineBlocked(2, 2, 8, 2, image));
}

TEST(ThinRidgesTest, ThickBarsBecomeOnePixelLines) {
  for (int32_t width : {2, 3, 5, 6}) {
    SCOPED_TRACE(width);
    Image2D image = White(40, 20);
    for (int32_t y = 5; y < 5 + width; ++y) Paint(image, Row(y, 5, 34));
    const int32_t passes = ThinRidges(image, 12);
    // A count below the limit shows that the last pass removed nothing, so thinning finished by
    // itself and was not cut off.
    EXPECT_LT(passes, 12);
    // Five columns at each end are left out because thinning may shorten or reshape the bar there.
    for (int32_t x = 10; x < 30; ++x) {
      int32_t black = 0;
      for (int32_t y = 0; y < 20; ++y) black += image[y][x] == 0 ? 1 : 0;
      EXPECT_EQ(black, 1) << x;
    }
    // Still one connected line: every black pixel but the two ends has two neighbours.
    int32_t ends = 0;
    for (auto [x, y] : BlackPixels(image)) {
      const int32_t n = CrossingNumber(image, y, x);
      EXPECT_TRUE(n == 1 || n == 2) << x << "," << y;
      ends += n == 1 ? 1 : 0;
    }
    EXPECT_EQ(ends, 2);
  }
}

// The pass that finds nothing to remove is still counted, hence 1 and not 0. Inside the line a
// pixel has code 17 (south 16 plus north 1) and its ends have 16 or 1, none of which the thinning
// table removes.
TEST(ThinRidgesTest, ThinLineStopsAfterOnePass) {
  Image2D image = White(20, 20);
  Paint(image, Column(10, 3, 16));
  const Pixels before = BlackPixels(image);
  EXPECT_EQ(ThinRidges(image, 12), 1);
  EXPECT_EQ(BlackPixels(image), before);
}

TEST(RepairRidgeBreaksTest, JoinsFacingEndsOnly) {
  const Image2D foreground = AllocImage2D(80, 60).value();
  Image2D collinear = White(80, 60);
  // The ends at x = 30 and x = 39 face each other across eight white pixels.
  Paint(collinear, Join({Row(30, 10, 30), Row(30, 39, 60)}));
  ASSERT_TRUE(RepairRidgeBreaks(collinear, foreground));
  EXPECT_EQ(BlackPixels(collinear), Row(30, 10, 60));

  Image2D offset = White(80, 60);
  // The gap is equally wide, but the ends lie eight rows apart and must stay unjoined.
  const Pixels apart = Join({Row(30, 10, 30), Row(38, 39, 60)});
  Paint(offset, apart);
  ASSERT_TRUE(RepairRidgeBreaks(offset, foreground));
  EXPECT_EQ(BlackPixels(offset), apart);

  Image2D background = White(80, 60);
  Paint(background, Join({Row(30, 10, 30), Row(30, 39, 60)}));
  // The same break as in the first case, with 0x80 set throughout the mask, stays open.
  ASSERT_TRUE(RepairRidgeBreaks(background, MakeImage(80, 60, [](int32_t, int32_t) { return 0x80; })));
  EXPECT_EQ(BlackPixels(background), Join({Row(30, 10, 30), Row(30, 39, 60)}));
}

// A fork at (40, 30): a stem to the left and two diagonal branches to the right.
Pixels Fork(int32_t length) {
  Pixels p = Row(30, 40 - length, 40);
  for (int32_t i = 1; i <= length; ++i) {
    p.insert({40 + i, 30 - i});
    p.insert({40 + i, 30 + i});
  }
  return p;
}

TEST(TraceBranchesTest, TracesThreeBranchesAndKeepsOrErases) {
  Image2D image = White(90, 70);
  Paint(image, Fork(12));
  // Tracing with true must leave the image intact, because the erasing call below needs the same
  // fork.
  BranchTrace kept = TraceBranches(image, 40, 30, true);
  EXPECT_EQ(BlackPixels(image), Fork(12));
  ASSERT_EQ(kept.traced, 3);
  for (const Branch& b : kept.branches) {
    EXPECT_EQ(b.status, kBranchFreeEnd);
    EXPECT_EQ(b.count, 13);  // the fork point and 12 more
  }
  // Directions are in 1.5-degree units, 240 to a turn: the stem points at 120 and the diagonals at
  // 30 and 210. The differences take the shorter way round, so 30 to 210 gives 240 - 180 = 60.
  // Multisets keep the test independent of the order in which branches are found.
  std::multiset<int32_t> directions{kept.branches[0].direction, kept.branches[1].direction, kept.branches[2].direction};
  EXPECT_EQ(directions, (std::multiset<int32_t>{30, 120, 210}));
  EXPECT_EQ(std::multiset<int32_t>({kept.d01, kept.d12, kept.d02}), (std::multiset<int32_t>{60, 90, 90}));

  const BranchTrace erased = TraceBranches(image, 40, 30, false);
  EXPECT_EQ(erased.traced, 3);
  // Erasing takes the fork point along with its branches.
  EXPECT_TRUE(BlackPixels(image).empty());
}

// The cases sit on the limits: a largest angle of 111 gives class 1 but 110 gives 2. With 100 as
// the largest, the others may be 31 and 92, while 30 or 93 gives -1. Position does not matter, and
// three values of 255 give -1 although they exceed 110.
TEST(ClassifyBranchAnglesTest, SortsForksByTheirAngles) {
  const struct {
    int32_t d01, d12, d02, expected;
  } cases[] = {
      {120, 60, 60, 1}, {60, 111, 60, 1}, {60, 60, 111, 1},  {110, 60, 60, 2},  {93, 60, 60, -1},
      {100, 31, 92, 2}, {92, 100, 31, 2}, {100, 30, 92, -1}, {100, 31, 93, -1}, {255, 255, 255, -1},
  };
  for (const auto& c : cases) {
    BranchTrace t;
    t.d01 = c.d01;
    t.d12 = c.d12;
    t.d02 = c.d02;
    EXPECT_EQ(ClassifyBranchAngles(t), c.expected) << c.d01 << " " << c.d12 << " " << c.d02;
  }
}

TEST(CleanBifurcationsTest, RemovesTheLongerSideOfASmallLoop) {
  Image2D image = White(80, 60);
  const Pixels ridge = Row(30, 5, 55);
  // A loop over the ridge from (25, 30) to (35, 30), longer than the ridge between.
  Paint(image, Join({ridge, Column(25, 25, 29), Row(25, 26, 34), Column(35, 25, 29)}));
  ASSERT_TRUE(CleanBifurcations(image, AllocImage2D(80, 60).value()));
  EXPECT_EQ(BlackPixels(image), ridge);
}

TEST(CleanBifurcationsTest, RemovesAShortSlantedBridgeBetweenTwoRidges) {
  const Pixels ridges = Join({Row(30, 5, 75), Row(40, 5, 75)});
  Image2D slanted = White(80, 62);
  Paint(slanted, ridges);
  DrawLine(40, 30, 46, 40, slanted);  // two forks of the second class
  ASSERT_TRUE(CleanBifurcations(slanted, AllocImage2D(80, 62).value()));
  EXPECT_EQ(BlackPixels(slanted), ridges);

  // A square bridge makes forks of the first class: it stays.
  Image2D square = White(80, 62);
  // At each end the ridge runs both ways, 120 units apart, with the bridge 60 from either side:
  // the 120, 60, 60 case of class 1.
  const Pixels bridged = Join({ridges, Column(40, 31, 39)});
  Paint(square, bridged);
  ASSERT_TRUE(CleanBifurcations(square, AllocImage2D(80, 62).value()));
  EXPECT_EQ(BlackPixels(square), bridged);
}

TEST(CleanBifurcationsTest, LeavesPlainForksAndBackgroundAlone) {
  Image2D image = White(90, 70);
  Paint(image, Fork(12));
  ASSERT_TRUE(CleanBifurcations(image, AllocImage2D(90, 70).value()));
  EXPECT_EQ(BlackPixels(image), Fork(12));

  Image2D loop = White(80, 60);
  const Pixels looped = Join({Row(30, 5, 55), Column(25, 25, 29), Row(25, 26, 34), Column(35, 25, 29)});
  Paint(loop, looped);
  // This loop is removed in the earlier test; here only the mask differs, so the mask alone must
  // protect it.
  ASSERT_TRUE(CleanBifurcations(loop, MakeImage(80, 60, [](int32_t, int32_t) { return 0x80; })));
  EXPECT_EQ(BlackPixels(loop), looped);
}

}  // namespace
}  // namespace qz::fpalgo
