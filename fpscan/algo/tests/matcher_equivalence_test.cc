// The optimised matcher against its plainest form: the same records, match
// lists, alignments and scores on many template pairs and parameter settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fpscan/algo/matcher.h"
#include "fpscan/algo/tests/matcher_oracle.h"
#include "fpscan/algo/tests/test_templates.h"
#include "tools/fpgen/minutia_sets.h"

namespace qz::fpalgo {

bool operator==(const PairRecord& x, const PairRecord& y) {
  return x.length == y.length && x.orientation == y.orientation && x.angleFirst == y.angleFirst &&
         x.angleSecond == y.angleSecond && x.first == y.first && x.second == y.second;
}
bool operator==(const MatchEntry& x, const MatchEntry& y) {
  return x.weight == y.weight && x.secondRecord == y.secondRecord && x.firstRecord == y.firstRecord;
}

namespace {

struct Settings {
  std::string name;
  void (*apply)(AlgoContext&);
};

// Every stage runs, even for impostors, when nothing is rejected early and
// every score is rematched.
void RunEveryStage(AlgoContext& c) {
  c.earlyRejectLevel = 0;
  c.rematchLow = 0;
  c.rematchHigh = 1 << 20;
}

const Settings kSettings[] = {
    {"profile", [](AlgoContext&) {}},
    {"every stage", RunEveryStage},
    {"tight tolerances",
     [](AlgoContext& c) {
       RunEveryStage(c);
       c.pairLengthTolerance = 1;
       c.pairAngleTolerance = 1;
     }},
    {"no angle tolerance", [](AlgoContext& c) { c.pairAngleTolerance = 0; }},
    {"mid tolerances",
     [](AlgoContext& c) {
       RunEveryStage(c);
       c.pairLengthTolerance = 6;
       c.pairAngleTolerance = 5;
     }},
    {"wide tolerances",
     [](AlgoContext& c) {
       RunEveryStage(c);
       c.pairLengthTolerance = 40;
       c.pairAngleTolerance = 30;
     }},
    {"all lengths",
     [](AlgoContext& c) {
       RunEveryStage(c);
       c.pairLengthMin = 0;
       c.pairLengthMax = 400;
       c.pairAngleTolerance = 12;
     }},
    {"few records",
     [](AlgoContext& c) {
       RunEveryStage(c);
       c.firstPairLimit = 100;
       c.secondPairLimit = 150;
     }},
    {"plain weights",
     [](AlgoContext& c) {
       RunEveryStage(c);
       c.secondWeighting = 0;
       c.groupMatches = 0;
       c.densityWeighting = 0;
       c.rotationWindow = 10;
     }},
};

ParsedFeatures Master(uint64_t seed) {
  fpgen::MinutiaSetOptions options;
  options.count = static_cast<int32_t>(seed * 7 % 95);
  options.density = static_cast<uint8_t>(90 + seed % 30);
  ParsedFeatures f = fpgen::GenerateMinutiaSet(seed, options);
  if (seed % 3 == 0) {
    for (int32_t i = 0; i < f.minutiaCount; i += 4) f.minutiaExtra[i] = -1;
  }
  return f;
}

ParsedFeatures Impression(const ParsedFeatures& master, uint64_t seed) {
  fpgen::MinutiaTransform t;
  t.rotation = static_cast<int32_t>(seed * 37 % 240);
  t.dx = static_cast<double>(seed % 41) - 20;
  t.dy = static_cast<double>(seed % 29) - 14;
  t.jitter = 1.5;
  t.directionJitter = 3;
  t.extraJitter = 4;
  t.dropPercent = 10;
  t.spurious = 3;
  t.width = t.height = 600;
  return fpgen::MakeMinutiaImpression(master, t, seed).features;
}

// Minutiae in two stacks of one direction: coincident points, and every kept
// pair alike.
ParsedFeatures Stacks() {
  ParsedFeatures f;
  for (int32_t i = 0; i < kMaxPackedMinutiae; ++i) {
    f.minutiaX[i] = 100 + (i % 2) * 100;
    f.minutiaY[i] = 100;
    f.minutiaExtra[i] = -1;
  }
  f.minutiaCount = kMaxPackedMinutiae;
  return f;
}

void ExpectSameMinutiae(const ParsedFeatures& x, const ParsedFeatures& y, const std::string& where) {
  ASSERT_EQ(x.minutiaCount, y.minutiaCount) << where;
  for (int32_t i = 0; i < std::clamp(x.minutiaCount, 0, kMaxMinutiae); ++i) {
    ASSERT_EQ(x.minutiaX[i], y.minutiaX[i]) << where << " minutia " << i;
    ASSERT_EQ(x.minutiaY[i], y.minutiaY[i]) << where << " minutia " << i;
    ASSERT_EQ(x.minutiaDirection[i], y.minutiaDirection[i]) << where << " minutia " << i;
  }
}

void ExpectSameBlock(const TemplateBlock& x, const TemplateBlock& y, const std::string& where) {
  ExpectSameMinutiae(x.features, y.features, where);
  EXPECT_TRUE(x.records == y.records) << where << ": records differ";
  EXPECT_EQ(x.bucketStart, y.bucketStart) << where;
  EXPECT_EQ(x.longestLength, y.longestLength) << where;
  EXPECT_EQ(x.centreX, y.centreX) << where;
  EXPECT_EQ(x.centreY, y.centreY) << where;
}

void ExpectSameMatch(const std::vector<uint8_t>& t1, const std::vector<uint8_t>& t2, const Settings& settings,
                     const std::string& pair) {
  const std::string where = settings.name + ", " + pair;
  ContextPtr context = NewContext();
  settings.apply(*context);
  std::unique_ptr<MatchWorkspace, MatchWorkspaceDeleter> reference(CreateMatchWorkspace());
  MatchResult got, expected;
  ASSERT_EQ(MatchFeatures(t1, t2, &got, context.get()), kAlgoMatchSucceeded) << where;
  ASSERT_EQ(oracle::MatchFeatures(t1, t2, &expected, *context, *reference), kAlgoMatchSucceeded) << where;

  EXPECT_EQ(got.score, expected.score) << where;
  EXPECT_EQ(got.rotation, expected.rotation) << where;
  EXPECT_EQ(got.dx, expected.dx) << where;
  EXPECT_EQ(got.dy, expected.dy) << where;
  ASSERT_EQ(got.pairCount, expected.pairCount) << where;
  for (int32_t i = 0; i < got.pairCount; ++i) {
    EXPECT_EQ(got.firstIndex[i], expected.firstIndex[i]) << where << " pair " << i;
    EXPECT_EQ(got.secondIndex[i], expected.secondIndex[i]) << where << " pair " << i;
  }
  const MatchWorkspace& ws = *context->matchWorkspace;
  for (int32_t b = 0; b < 3; ++b) ExpectSameBlock(ws.blocks[b], reference->blocks[b], where + ", block " + std::to_string(b));
  EXPECT_TRUE(ws.matches == reference->matches) << where << ": match lists differ";
  EXPECT_EQ(ws.keptMatches, reference->keptMatches) << where;
  EXPECT_EQ(ws.rotationHistogram, reference->rotationHistogram) << where;
  EXPECT_EQ(ws.translationX, reference->translationX) << where;
  EXPECT_EQ(ws.translationY, reference->translationY) << where;
}

TEST(MatcherEquivalenceTest, AgreesWithThePlainMatcherOnGeneratedPairs) {
  for (const Settings& settings : kSettings) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      const ParsedFeatures master = Master(seed);
      const std::vector<uint8_t> packed = Pack(master);
      ExpectSameMatch(packed, Pack(Impression(master, seed)), settings, "genuine " + std::to_string(seed));
      ExpectSameMatch(packed, Pack(Master(seed + 1000)), settings, "impostor " + std::to_string(seed));
      if (HasFailure()) return;
    }
  }
}

TEST(MatcherEquivalenceTest, AgreesWithThePlainMatcherOnStackedMinutiae) {
  const std::vector<uint8_t> stacks = Pack(Stacks());
  const std::vector<uint8_t> master = Pack(Master(5));
  for (const Settings& settings : {kSettings[0], kSettings[6], kSettings[7]}) {
    ExpectSameMatch(stacks, stacks, settings, "stacks");
    ExpectSameMatch(stacks, master, settings, "stacks and a set");
  }
}

}  // namespace
}  // namespace qz::fpalgo
