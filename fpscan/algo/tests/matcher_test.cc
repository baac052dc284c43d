/*
 * Checks the matcher through its public calls on generated templates: score arithmetic, argument
 * errors, tolerance of turns and shifts, separation of genuine from impostor sets, and equal
 * results whatever a context has seen before. Most tests build a master with Master, derive an
 * impression from it, and compare scores from Score or full results from FullMatch. Seeds are
 * fixed, and the thresholds are bounds rather than exact scores where impressions are jittered.
 */
#include "fpscan/algo/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fpscan/algo/tests/test_templates.h"
#include "testing/fpgen/minutia_sets.h"

namespace qz::fpalgo {
namespace {

using fpgen::GenerateMinutiaSet;
using fpgen::MakeMinutiaImpression;
using fpgen::MinutiaSetOptions;
using fpgen::MinutiaTransform;

// The fixture is built anew for each test, so a test may change the settings in context_ without
// affecting the others.
class MatcherTest : public ::testing::Test {
 protected:
  int32_t Score(const ParsedFeatures& a, const ParsedFeatures& b) {
    return MatchTemplates(Pack(a), Pack(b), context_.get());
  }
  // Leaves result.size at its default, since callers read the pair list. EXPECT is used because
  // ASSERT can't return from a function that has a value to return.
  MatchResult FullMatch(const ParsedFeatures& a, const ParsedFeatures& b) {
    MatchResult result;
    EXPECT_EQ(MatchFeatures(Pack(a), Pack(b), &result, context_.get()), kAlgoMatchSucceeded);
    return result;
  }
  static ParsedFeatures Master(uint64_t seed, int32_t count = 45) {
    MinutiaSetOptions options;
    options.count = count;
    return GenerateMinutiaSet(seed, options);
  }
  // A realistic second impression: turned, shifted, jittered, a few missing
  // and a few spurious minutiae.
  static fpgen::MinutiaImpression Genuine(const ParsedFeatures& master, uint64_t seed, int32_t rotation) {
    MinutiaTransform t;
    t.rotation = rotation;
    t.dx = 12;
    t.dy = -9;
    t.jitter = 1.5;
    t.directionJitter = 3;
    t.extraJitter = 4;
    t.dropPercent = 10;
    t.spurious = 4;
    t.width = 400;
    t.height = 500;
    return MakeMinutiaImpression(master, t, seed);
  }

  ContextPtr context_ = NewContext();
};

// The expected values follow from integer steps. For 30 over 60 records, 60 * 880 + 1862 = 54662
// gives 54. For 2000 over 700, 2000 * 200 / 700 truncates to 571, and 571 * 880 + 1862 = 504342
// gives 504. A zero sum still leaves 1862 / 1000 = 1.
TEST_F(MatcherTest, ScoreArithmetic) {
  const AlgoContext& c = *context_;
  EXPECT_EQ(ScoreFromRawSum(30, 60, c), 54);
  EXPECT_EQ(ScoreFromRawSum(2000, 700, c), 504);
  EXPECT_EQ(ScoreFromRawSum(0, 700, c), 1);
  EXPECT_EQ(ScoreFromRawSum(50, 100, c), (100 * 880 + 1862) / 1000);  // 100 records: doubled, not scaled
  EXPECT_EQ(ScoreFromRawSum(50, 101, c), (50 * 200 / 101 * 880 + 1862) / 1000);
}

TEST_F(MatcherTest, RefusesBadArgumentsInOrder) {
  const std::vector<uint8_t> t = Pack(Master(1));
  MatchResult result;
  EXPECT_EQ(MatchTemplates(t, t, nullptr), kAlgoNoContext);
  EXPECT_EQ(MatchFeatures(t, t, &result, nullptr), kAlgoMatchNoContext);
  EXPECT_EQ(MatchFeatures(t, std::span<const uint8_t>(), &result, context_.get()), kAlgoMissingArgument);
  EXPECT_EQ(MatchTemplates(std::span<const uint8_t>(), t, context_.get()), kAlgoMatcherDidNotRun);
  // An unknown size must be refused before anything is written, so the old score of 99 has to
  // survive.
  result.size = 24;
  result.score = 99;
  EXPECT_EQ(MatchFeatures(t, t, &result, context_.get()), kAlgoBadResultSize);
  EXPECT_EQ(result.score, 99);
  result.size = kMatchResultShortSize;
  EXPECT_EQ(MatchFeatures(t, t, &result, context_.get()), kAlgoMatchSucceeded);
  EXPECT_GT(result.score, 500);
}

TEST_F(MatcherTest, TemplatesWithoutUsablePairsScoreZero) {
  const ParsedFeatures empty;
  EXPECT_EQ(Score(empty, empty), 0);
  MinutiaSetOptions crowded;
  crowded.width = crowded.height = 70;  // every pair shorter than 50 pixels
  crowded.margin = 17;
  crowded.minSpacing = 6;
  const ParsedFeatures small = GenerateMinutiaSet(3, crowded);
  // Makes sure the zero score below comes from pairs that are too short, not from a template with
  // hardly any minutiae.
  ASSERT_GT(small.minutiaCount, 10);
  EXPECT_EQ(Score(small, small), 0);
  EXPECT_EQ(MatchTemplates(std::vector<uint8_t>{1, 2}, Pack(Master(2)), context_.get()), 0);
}

TEST_F(MatcherTest, ScoreSurvivesRotationAndTranslation) {
  const ParsedFeatures master = Master(11);
  const int32_t self = Score(master, master);
  EXPECT_GT(self, 1000);
  for (int32_t rotation : {0, 7, 30, 75, 120, 200, 235}) {
    MinutiaTransform t;
    t.rotation = rotation;
    t.dx = 337;
    t.dy = 279;
    // The wide frame leaves room for the moved minutiae; the count check below confirms that none
    // were lost, so a drop in score can only come from the movement.
    t.width = t.height = 2000;
    const auto moved = MakeMinutiaImpression(master, t, 5);
    ASSERT_EQ(moved.features.minutiaCount, master.minutiaCount);
    const MatchResult result = FullMatch(master, moved.features);
    EXPECT_GT(result.score, self * 7 / 10) << "rotation " << rotation;
    // The second template is turned back onto the first.
    EXPECT_LE(DirectionDifference(result.rotation, ModDirection(-rotation)), 2) << "rotation " << rotation;
  }
}

TEST_F(MatcherTest, SeparatesGenuineFromImpostorSets) {
  // Only the extremes are kept, so one weak genuine score or one strong impostor score fails the
  // test. Over the twelve seeds the masters have 30 to 60 minutiae and the impressions turn by -10
  // to -4 or 6 to 10.
  int32_t lowest_genuine = INT32_MAX, highest_impostor = 0;
  for (uint64_t seed = 100; seed < 112; ++seed) {
    const ParsedFeatures master = Master(seed, 30 + static_cast<int32_t>(seed % 4) * 10);
    const auto genuine = Genuine(master, seed * 7, static_cast<int32_t>(seed % 21) - 10);
    lowest_genuine = std::min(lowest_genuine, Score(master, genuine.features));
    highest_impostor = std::max(highest_impostor, Score(master, Master(seed + 1000)));
  }
  EXPECT_GT(lowest_genuine, 95);    // passes the strictest verification level
  EXPECT_LT(highest_impostor, 47);  // fails the most lenient one
}

TEST_F(MatcherTest, ListsTheTrueCorrespondences) {
  const ParsedFeatures master = Master(21);
  const auto genuine = Genuine(master, 9, 12);
  const MatchResult result = FullMatch(master, genuine.features);
  ASSERT_GT(result.pairCount, 20);
  int32_t correct = 0;
  for (int32_t i = 0; i < result.pairCount; ++i) {
    correct += genuine.indexOf[result.firstIndex[i]] == result.secondIndex[i];
  }
  // At least nine tenths must be right, in integers: of 30 listed pairs, 27.
  EXPECT_GE(correct * 10, result.pairCount * 9);
}

TEST_F(MatcherTest, AveragesScoresInTheRematchBandWithTheSwappedPass) {
  const ParsedFeatures a = Master(61, 50);
  const ParsedFeatures b = Genuine(a, 4, -7).features;
  // With the low end above the high end no score falls in the band, so both directions are
  // measured as single passes.
  context_->rematchLow = 1, context_->rematchHigh = 0;  // no rematch
  const int32_t forward = Score(a, b), backward = Score(b, a);
  // If the two were equal, the average would be the same as the forward score and the bands below
  // would prove nothing.
  ASSERT_NE(forward, backward);
  struct Band {
    int32_t low, high, expected;
  };
  // The first band holds just the forward score, which shows that both ends are inclusive. The
  // other two stop one short of it on either side and must leave it alone.
  const Band bands[] = {
      {forward, forward, (forward + backward) / 2},
      {forward + 1, 5000, forward},
      {0, forward - 1, forward},
  };
  for (const Band& band : bands) {
    context_->rematchLow = band.low, context_->rematchHigh = band.high;
    EXPECT_EQ(Score(a, b), band.expected) << band.low << ".." << band.high;
  }
}

TEST_F(MatcherTest, DensityDifferencesWeighTheScore) {
  ParsedFeatures a = Master(31), b = a;
  const int32_t same = Score(a, b);
  // A difference of 14 is the largest that costs nothing; 15 is the first that scales the score,
  // by 240/255. The margin of 3 below allows for truncation and for the offset, which isn't
  // scaled.
  b.density = static_cast<uint8_t>(a.density + 14);
  EXPECT_EQ(Score(a, b), same);
  b.density = static_cast<uint8_t>(a.density + 15);
  const int32_t weighed = Score(a, b);
  EXPECT_LT(weighed, same);
  EXPECT_GT(weighed, same * 240 / 255 - 3);
}

TEST_F(MatcherTest, RotationWindowLimitsTheRotationsConsidered) {
  const ParsedFeatures master = Master(41);
  MinutiaTransform t;
  t.width = t.height = 2000;
  t.centreX = t.centreY = 600;
  t.rotation = 40;
  const auto turned = MakeMinutiaImpression(master, t, 1);
  t.rotation = 4;
  const auto nearly = MakeMinutiaImpression(master, t, 1);
  // Undoing a turn of 40 needs a rotation outside this window, and undoing one of 4 fits inside
  // it. The same master is used for both, so only the turn tells them apart.
  context_->rotationWindow = 10;
  EXPECT_LT(Score(master, turned.features), 47);
  EXPECT_GT(Score(master, nearly.features), 500);
}

TEST_F(MatcherTest, ReusesTheWorkspaceWithoutCarryingStateOver) {
  const ParsedFeatures a = Master(51), b = Genuine(a, 3, 5).features, c = Master(52);
  const int32_t first = Score(a, b);
  // Another pairing and an empty template go through the same workspace in between, so leftover
  // matches, votes or features would change the repeated score.
  Score(c, a);
  Score(a, ParsedFeatures{});
  EXPECT_EQ(Score(a, b), first);
  auto other = NewContext();
  EXPECT_EQ(MatchTemplates(Pack(a), Pack(b), other.get()), first);
}

// The context keeps prepared templates by their bytes: a probe met again and
// again, templates dropped for lack of room and met again, the same bytes
// with a different tail, and pair parameters changed between calls all give
// what a context that never saw a template before gives.
TEST_F(MatcherTest, KeptTemplatesGiveTheResultsOfNewOnes) {
  std::vector<std::vector<uint8_t>> templates;
  for (uint64_t seed = 60; seed < 72; ++seed) {
    const ParsedFeatures master = Master(seed, 30 + static_cast<int32_t>(seed % 20));
    templates.push_back(Pack(master));
    templates.push_back(Pack(Genuine(master, seed, static_cast<int32_t>(seed % 9) * 3).features));
  }
  std::vector<uint8_t> padded = templates[3];
  padded.resize(kMaxFeatureDataBytes + 40, 0xA5);  // bytes past the block's room are not its own
  auto expect_fresh = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    ContextPtr fresh = NewContext();
    // Copies the two settings the loop below changes. A further setting changed there must be
    // copied here too, or the fresh context would compute something else.
    fresh->pairLengthMax = context_->pairLengthMax;
    fresh->secondPairLimit = context_->secondPairLimit;
    MatchResult got, expected;
    // ASSERT only leaves this lambda, which is why the loop below checks HasFailure itself.
    ASSERT_EQ(MatchFeatures(a, b, &got, context_.get()), kAlgoMatchSucceeded);
    ASSERT_EQ(MatchFeatures(a, b, &expected, fresh.get()), kAlgoMatchSucceeded);
    EXPECT_EQ(got.score, expected.score);
    EXPECT_EQ(got.rotation, expected.rotation);
    EXPECT_EQ(got.dx, expected.dx);
    EXPECT_EQ(got.dy, expected.dy);
    ASSERT_EQ(got.pairCount, expected.pairCount);
    EXPECT_TRUE(std::equal(got.firstIndex, got.firstIndex + got.pairCount, expected.firstIndex));
    EXPECT_TRUE(std::equal(got.secondIndex, got.secondIndex + got.pairCount, expected.secondIndex));
  };
  uint64_t state = 7;
  for (int32_t round = 0; round < 120 && !HasFailure(); ++round) {
    // The fixed start value makes the sequence the same on each run. The index comes from the high
    // bits, as the low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005u + 1442695040888963407u;
    const auto& other = templates[(state >> 33) % templates.size()];
    if (round == 60) context_->pairLengthMax = 120;  // prepared records no longer fit
    if (round == 90) context_->secondPairLimit = 200;
    // The two probes are the master and the padded impression of seed 61. Taking them by thirds
    // and the sides by halves puts each probe on both sides within six rounds.
    const auto& probe = round % 3 == 0 ? padded : templates[2];
    if (round % 2 == 0) {
      expect_fresh(probe, other);
    } else {
      expect_fresh(other, probe);
    }
  }
}

// Two stacks of minutiae with one direction: every kept pair looks alike, so
// every record of one template matches every record of its bucket in the other.
ParsedFeatures CraftedTemplate() {
  ParsedFeatures f;
  // Puts 45 minutiae at x = 100 and 45 at x = 200. Pairs within a stack have no length, and the 45
  // * 45 = 2025 across are all 100 long, so there are plenty to fill the pair limits.
  for (int32_t i = 0; i < 90; ++i) {
    f.minutiaX[i] = 100 + (i % 2) * 100;
    f.minutiaY[i] = 100;
    f.minutiaDirection[i] = 0;
    f.minutiaExtra[i] = -1;
  }
  f.minutiaCount = 90;
  return f;
}

TEST_F(MatcherTest, ScoresACraftedWorstCasePair) {
  const ParsedFeatures crafted = CraftedTemplate();
  const MatchResult result = FullMatch(crafted, crafted);
  EXPECT_GT(result.score, 0);
  // There are far more candidate correspondences than room, so the list must stop exactly at its
  // limit.
  EXPECT_EQ(result.pairCount, kMaxMatchedPairs);
  // That is 490000 matches, so a change in the number of kept records or in the room of the list
  // shows up here.
  EXPECT_EQ(context_->matchWorkspace->matches.size(), 700u * 700u);
}

}  // namespace
}  // namespace qz::fpalgo
