#include "fpscan/algo/singular_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "fpscan/algo/fixed_point.h"
#include "fpscan/algo/orientation_estimate.h"
#include "fpscan/algo/orientation_field.h"
#include "fpscan/algo/tests/image_fixtures.h"
#include "fpscan/algo/tests/synthetic_prints.h"

namespace qz::fpalgo {
namespace {

// Codes round a core, clockwise from the upper left (orientation = half the
// angle seen from the core).
const std::vector<uint8_t> kCoreRing = {75, 90, 105, 0, 15, 30, 45, 60};

// The spans a row marks are exactly the pixels within the radius of a point:
// points inside, at and past the edges, overlapping, and radii 0 to wide.
TEST(MarkNearSingularPointsTest, MarksThePixelsNearSomePoint) {
  SingularPointList list;
  list.count = 4;
  list.points[0] = {10, 12, -1, 1};
  list.points[1] = {0, 30, -1, -1};
  list.points[2] = {-5, 20, -1, 2};
  list.points[3] = {38, 14, -1, 1};
  const int32_t width = 40;
  for (int32_t r : {0, 1, 2, 16, 45}) {
    for (int32_t y = -3; y < 50; ++y) {
      std::vector<uint8_t> near(width, 9);
      MarkNearSingularPoints(list, y, r, near);
      for (int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(near[x], NearSingularPoint(list, y, x, r) ? 1 : 0) << "r " << r << " at " << x << "," << y;
      }
    }
  }
}

TEST(PoincareIndexTest, CountsHalfTurnsRoundTheRing) {
  struct Case {
    std::vector<uint8_t> ring;
    int32_t index;
  };
  const Case cases[] = {
      {{30, 30, 30, 30, 30, 30, 30, 30}, 0},
      {kCoreRing, 1},
      {{60, 45, 30, 15, 0, 105, 90, 75}, -1},                      // a delta: the same ring reversed
      {{0, 20, 40, 60, 80, 100, 0, 20, 40, 60, 80, 100}, 2},      // two half turns
      {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 119}, 1},   // 119 -> 10 wraps forwards
      {{0, 60, 0, 60}, 0},                                        // perpendicular steps have no nearer side
      {{}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PoincareIndex(c.ring), c.index) << testing::PrintToString(c.ring);
  }
}

// A 5 x 5 block field whose centre's 8-ring and 12-ring hold the given codes.
BlockField RingField(const std::vector<uint8_t>& ring8, const std::vector<uint8_t>& ring12) {
  static constexpr int32_t kRing8[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
  static constexpr int32_t kRing12[12][2] = {{-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}, {0, 2},  {1, 2},
                                             {2, 1},   {2, 0},  {2, -1}, {1, -2}, {0, -2}, {-1, -2}};
  BlockField field;
  field.cols = field.rows = 5;
  field.code.assign(25, 40);
  field.unreliability.assign(25, 0);
  for (size_t k = 0; k < 8; ++k) field.code[field.Index(2 + kRing8[k][0], 2 + kRing8[k][1])] = ring8[k];
  for (size_t k = 0; k < 12; ++k) field.code[field.Index(2 + kRing12[k][0], 2 + kRing12[k][1])] = ring12[k];
  return field;
}

TEST(BlockSingularPointsTest, KindComesFromTheOuterRingUnlessTheRingsDisagreeInSign) {
  const std::vector<uint8_t> core12 = {75, 85, 95, 105, 0, 15, 30, 40, 50, 60, 60, 65};
  const std::vector<uint8_t> double12 = {0, 20, 40, 60, 80, 100, 0, 20, 40, 60, 80, 100};
  const std::vector<uint8_t> flat8(8, 10), flat12(12, 10);
  const std::vector<uint8_t> delta8(kCoreRing.rbegin(), kCoreRing.rend());
  ASSERT_EQ(PoincareIndex(core12), 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> ring8, ring12;
    int32_t kind;  // 0: no point
  } cases[] = {
      {"core", kCoreRing, core12, 1},
      {"8-ring 1, 12-ring 2", kCoreRing, double12, 2},
      {"8-ring 0, 12-ring 1", flat8, core12, 0},
      {"8-ring -1, 12-ring 1", delta8, core12, 0},
      {"both 0", flat8, flat12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SingularPointList list = BlockSingularPoints(RingField(c.ring8, c.ring12));
    if (c.kind == 0) {
      EXPECT_EQ(list.count, 0);
      continue;
    }
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.points[0].x, 2);
    EXPECT_EQ(list.points[0].y, 2);
    EXPECT_EQ(list.points[0].direction, -1);
    EXPECT_EQ(list.points[0].kind, c.kind);
  }
}

TEST(BlockSingularPointsTest, BackgroundInTheRingsSmallFieldsAndTheListLimit) {
  const std::vector<uint8_t> core12 = {75, 85, 95, 105, 0, 15, 30, 40, 50, 60, 60, 65};
  BlockField field = RingField(kCoreRing, core12);
  field.code[field.Index(0, 1)] = kBlockBackground;  // in the 12-ring
  EXPECT_EQ(BlockSingularPoints(field).count, 0);
  field = RingField(kCoreRing, core12);
  field.code[field.Index(0, 0)] = kBlockBackground;  // a corner belongs to neither ring
  field.code[field.Index(2, 2)] = kBlockBackground;  // nor does the block itself
  EXPECT_EQ(BlockSingularPoints(field).count, 1);

  BlockField small;
  small.cols = small.rows = 4;
  small.code.assign(16, 0);
  small.unreliability.assign(16, 0);
  EXPECT_EQ(BlockSingularPoints(small).count, 0);

  // Random codes turn round many blocks; the list stops at 8, in scan order.
  BlockField noisy;
  noisy.cols = noisy.rows = 24;
  std::mt19937 random(3);
  for (int32_t i = 0; i < 24 * 24; ++i) noisy.code.push_back(static_cast<uint8_t>(random() % 120));
  noisy.unreliability.assign(noisy.code.size(), 0);
  const SingularPointList list = BlockSingularPoints(noisy);
  ASSERT_EQ(list.count, kMaxSingularPoints);
  for (int32_t i = 1; i < list.count; ++i) {
    EXPECT_LT(list.points[i - 1].y * 24 + list.points[i - 1].x, list.points[i].y * 24 + list.points[i].x);
  }
}

TEST(OrientationDeviationTest, SumsCodeDistancesOverTheDefinedNeighbours) {
  Image2D orientation = MakeImage(9, 9, [](int32_t, int32_t) { return 10; });
  EXPECT_EQ(OrientationDeviation(orientation, 4, 4), 0);
  orientation[3][3] = 115;                        // 15 away across the wrap
  orientation[6][6] = 40;                         // 30 away
  orientation[4][5] = kOrientationUndefined;      // not counted
  orientation[5][4] = 0x80 | 20;                  // background bit ignored: 10 away
  orientation[7][4] = 100;                        // outside the 5 x 5 window
  EXPECT_EQ(OrientationDeviation(orientation, 4, 4), 55);
  orientation[4][4] = kOrientationUndefined;
  EXPECT_EQ(OrientationDeviation(orientation, 4, 4), 0);
  EXPECT_EQ(OrientationDeviation(orientation, 0, 0), 0);  // the clipped corner window
}

// Orientation codes round a core at (cx, cy): half the angle seen from the
// core plus `base` (radians).
Image2D CoreField(int32_t w, int32_t h, double cx, double cy, double base) {
  return MakeImage(w, h, [&](int32_t x, int32_t y) {
    const double angle = 0.5 * std::atan2(y - cy, x - cx) + base;
    return static_cast<int32_t>(std::lround(angle * 120 / std::numbers::pi + 240)) % 120;
  });
}

TEST(RefineSingularPointsTest, PlacesACoreAndPointsItAlongTheRidges) {
  // Along the ray at angle phi the ridges run at phi / 2 + base, so the ray
  // that follows them has phi = 2 * base.
  for (double base_degrees : {0.0, 45.0, 100.0}) {
    SCOPED_TRACE(base_degrees);
    const Image2D orientation = CoreField(160, 160, 77.3, 83.6, base_degrees * std::numbers::pi / 180);
    SingularPointList blocks;
    blocks.count = 1;
    blocks.points[0] = {4, 5, -1, 1};
    const SingularPointList refined = RefineSingularPoints(orientation, blocks);
    ASSERT_EQ(refined.count, 1);
    EXPECT_NEAR(refined.points[0].x, 77.3, 1.5);
    EXPECT_NEAR(refined.points[0].y, 83.6, 1.5);
    EXPECT_EQ(refined.points[0].kind, 1);
    const int32_t expected = static_cast<int32_t>(std::lround(2 * base_degrees / 1.5)) % 240;
    EXPECT_LE(DirectionDifference(refined.points[0].direction, expected), 4) << refined.points[0].direction;
  }
}

TEST(RefineSingularPointsTest, GroupsTouchingBlocksOfOneKind) {
  const Image2D orientation = CoreField(200, 200, 90, 90, 0.3);
  struct Case {
    const char* name;
    std::vector<SingularPoint> blocks;
    int32_t refined;
  } cases[] = {
      {"diagonal neighbours", {{5, 5, -1, 1}, {6, 6, -1, 1}}, 1},
      {"neighbours of two kinds", {{5, 5, -1, 1}, {5, 6, -1, -1}}, 0},
      {"two blocks apart", {{4, 5, -1, 1}, {6, 5, -1, 1}}, 2},
      {"linked by a third", {{4, 5, -1, 1}, {6, 5, -1, 1}, {5, 5, -1, 1}}, 1},
      {"mixed cluster and a lone point", {{2, 2, -1, 2}, {8, 8, -1, -1}, {3, 3, -1, -1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SingularPointList blocks;
    for (const SingularPoint& p : c.blocks) blocks.points[blocks.count++] = p;
    const SingularPointList refined = RefineSingularPoints(orientation, blocks);
    EXPECT_EQ(refined.count, c.refined);
    for (int32_t i = 0; i < refined.count; ++i) EXPECT_GE(refined.points[i].direction, 0);
  }
}

TEST(SingularPointsTest, SyntheticPrintsYieldTheirCoresAndDeltas) {
  for (auto [seed, finger_class] : {std::pair{31u, fpgen::FingerClass::kLoop}, {32u, fpgen::FingerClass::kWhorl}}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    SyntheticPrint print = MakeSyntheticPrint(seed, 6.0, 1.0, 6.0, finger_class);
    Image2D work = EnhanceForOrientation(print.image);
    BlockField field = BlockOrientation(work, 17);
    BlockBackground(field, 207);
    const SingularPointList blocks = BlockSingularPoints(field);
    Image2D orientation = AllocImage2D(work.width(), work.height()).value();
    ASSERT_TRUE(OrientationField(work, orientation, 12, 19));
    const SingularPointList refined = RefineSingularPoints(orientation, blocks);
    // Every point found is a core (kind 1) or delta (kind -1) of the model,
    // and every core is found; the loop's delta lies well inside the print.
    const auto matches = [&](const SingularPoint& found, const std::vector<fpgen::SingularPoint>& truth) {
      for (const fpgen::SingularPoint& t : truth) {
        if (std::hypot(found.x - t.x, found.y - t.y) <= 8) return true;
      }
      return false;
    };
    for (int32_t i = 0; i < refined.count; ++i) {
      const SingularPoint& p = refined.points[i];
      SCOPED_TRACE(testing::Message() << "found " << p.x << "," << p.y << " kind " << p.kind);
      ASSERT_TRUE(p.kind == 1 || p.kind == -1);
      EXPECT_TRUE(matches(p, p.kind == 1 ? print.cores : print.deltas));
      EXPECT_GE(p.direction, 0);
      EXPECT_LT(p.direction, 240);
    }
    for (const fpgen::SingularPoint& core : print.cores) {
      bool found = false;
      for (int32_t i = 0; i < refined.count; ++i) {
        found |= refined.points[i].kind == 1 && matches(refined.points[i], {core});
      }
      EXPECT_TRUE(found) << "core at " << core.x << "," << core.y;
    }
    if (finger_class == fpgen::FingerClass::kLoop) {
      EXPECT_EQ(refined.count, 2);
    }
  }
}

}  // namespace
}  // namespace qz::fpalgo
