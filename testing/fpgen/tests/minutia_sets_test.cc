/*
 * Checks that generated sets repeat for a seed and keep their spacing and margins, then compares
 * displaced copies with positions worked out here from the same pose. The copy tests leave all
 * jitter at zero, so positions must agree to within rounding, or exactly where there is no turn or
 * shift. Fixed seeds make each run judge the same sets.
 */
#include "testing/fpgen/minutia_sets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qz::fpgen {
namespace {

// Compares index by index, so the same minutiae in another order count as different. The type is
// not compared.
bool SameMinutiae(const fpalgo::ParsedFeatures& a, const fpalgo::ParsedFeatures& b) {
  if (a.minutiaCount != b.minutiaCount) return false;
  for (int32_t i = 0; i < a.minutiaCount; ++i) {
    if (a.minutiaX[i] != b.minutiaX[i] || a.minutiaY[i] != b.minutiaY[i] ||
        a.minutiaDirection[i] != b.minutiaDirection[i] || a.minutiaExtra[i] != b.minutiaExtra[i]) {
      return false;
    }
  }
  return true;
}

TEST(MinutiaSetTest, IsSeededAndKeepsItsSpacingInsideTheArea) {
  MinutiaSetOptions options;
  options.count = 50;
  const fpalgo::ParsedFeatures a = GenerateMinutiaSet(4, options);
  EXPECT_TRUE(SameMinutiae(a, GenerateMinutiaSet(4, options)));
  EXPECT_FALSE(SameMinutiae(a, GenerateMinutiaSet(5, options)));
  ASSERT_EQ(a.minutiaCount, 50);
  for (int32_t i = 0; i < a.minutiaCount; ++i) {
    EXPECT_GE(a.minutiaX[i], options.margin);
    EXPECT_LT(a.minutiaX[i], options.width - options.margin);
    EXPECT_GE(a.minutiaY[i], options.margin);
    EXPECT_LT(a.minutiaY[i], options.height - options.margin);
    // A full turn is 240 units of 1.5 degrees.
    EXPECT_LT(a.minutiaDirection[i], 240);
    for (int32_t j = 0; j < i; ++j) {
      EXPECT_GE(std::hypot(a.minutiaX[i] - a.minutiaX[j], a.minutiaY[i] - a.minutiaY[j]), options.minSpacing);
    }
  }
}

TEST(MinutiaImpressionTest, AppliesTheTransformAndRecordsCorrespondences) {
  const fpalgo::ParsedFeatures master = GenerateMinutiaSet(7, MinutiaSetOptions{});
  MinutiaTransform t;
  t.rotation = 20;  // 30 degrees
  // The shift and the large area keep the whole turned set in view: the centre moves to (338, 376)
  // and no minutia lies more than about 193 pixels from it, so none is clipped.
  t.dx = 210;
  t.dy = 196;
  t.width = t.height = 1000;
  const MinutiaImpression copy = MakeMinutiaImpression(master, t, 1);
  ASSERT_EQ(copy.features.minutiaCount, master.minutiaCount);
  const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
  for (int32_t i = 0; i < master.minutiaCount; ++i) {
    const int32_t k = copy.indexOf[i];
    // With nothing dropped or clipped, the copy keeps the master's order and indexes.
    ASSERT_EQ(k, i);
    const double ex = master.minutiaX[i] - t.centreX, ey = master.minutiaY[i] - t.centreY;
    // Half a pixel is the most that rounding to whole coordinates can add.
    EXPECT_NEAR(copy.features.minutiaX[k], t.centreX + ex * c - ey * s + 210, 0.5);
    EXPECT_NEAR(copy.features.minutiaY[k], t.centreY + ey * c + ex * s + 196, 0.5);
    EXPECT_EQ(copy.features.minutiaDirection[k], (master.minutiaDirection[i] + 20) % 240);
    EXPECT_EQ(copy.features.minutiaType[k], master.minutiaType[i]);
  }
}

TEST(MinutiaImpressionTest, PrunesClipsAndAddsStrays) {
  const fpalgo::ParsedFeatures master = GenerateMinutiaSet(8, MinutiaSetOptions{});
  MinutiaTransform t;
  t.dropPercent = 30;
  t.spurious = 6;
  t.height = 180;  // the lower half of the finger is not in contact
  const MinutiaImpression copy = MakeMinutiaImpression(master, t, 2);
  int32_t kept = 0, dropped_in_contact = 0;
  for (int32_t i = 0; i < master.minutiaCount; ++i) {
    if (copy.indexOf[i] >= 0) {
      ++kept;
      // No turn, shift or jitter is set here, so a survivor keeps its exact position.
      EXPECT_EQ(copy.features.minutiaX[copy.indexOf[i]], master.minutiaX[i]);
      EXPECT_LT(master.minutiaY[i], 180);
    } else {
      // A missing minutia above row 180 cannot have been clipped, so it was lost to dropPercent.
      dropped_in_contact += master.minutiaY[i] < 180;
    }
  }
  EXPECT_GT(dropped_in_contact, 0);
  EXPECT_GT(kept, 0);
  // The strays appear in the count but not in indexOf, which makes the total the survivors plus
  // six.
  EXPECT_EQ(copy.features.minutiaCount, kept + 6);
}

}  // namespace
}  // namespace qz::fpgen
