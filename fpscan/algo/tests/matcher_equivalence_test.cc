// The optimised matcher against its plainest form: the same records, match
// lists, alignments and scores on many template pairs and parameter settings.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fpscan/algo/matcher.h"
#include "fpscan/algo/tests/matcher_oracle.h"
#include "fpscan/algo/tests/test_templates.h"
#include "testing/fpgen/minutia_sets.h"

namespace qz::fpalgo {

// The comparisons stay outside the unnamed namespace because std::vector's == finds them by
// argument-dependent lookup in qz::fpalgo, which would not look inside it.
bool operator==(const PairRecord& x, const PairRecord& y) {
  return x.length == y.length && x.orientation == y.orientation && x.angleFirst == y.angleFirst &&
         x.angleSecond == y.angleSecond && x.first == y.first && x.second == y.second;
}
bool operator==(const MatchEntry& x, const MatchEntry& y) {
  return x.weight == y.weight && x.secondRecord == y.secondRecord && x.firstRecord == y.firstRecord;
}

namespace {

// One named way to change a fresh context. The plain function pointer accepts only functions and
// lambdas without captures, so a setting cannot carry state from one match to the next.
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

// The stacked minutiae test picks entries 0, 6 and 7 by position, so a new setting belongs at the
// end. Most entries call RunEveryStage first and then change what they are about; "profile" and
// "no angle tolerance" keep the context's own rejection and rematch limits.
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
  // Counts run from 0 to 94 and jump about with the seed: seed 14 gives 3 minutiae and seed 27
  // gives 94, so sparse and dense sets both occur.
  options.count = static_cast<int32_t>(seed * 7 % 95);
  options.density = static_cast<uint8_t>(90 + seed % 30);
  ParsedFeatures f = fpgen::GenerateMinutiaSet(seed, options);
  // Every third seed gets an extra of -1 on every fourth minutia, so lists mixed in this way go
  // through both matchers as well.
  if (seed % 3 == 0) {
    for (int32_t i = 0; i < f.minutiaCount; i += 4) f.minutiaExtra[i] = -1;
  }
  return f;
}

ParsedFeatures Impression(const ParsedFeatures& master, uint64_t seed) {
  fpgen::MinutiaTransform t;
  // 37 and 240 share no factor, so 240 consecutive seeds give 240 different rotations; seed 7
  // gives 19.
  t.rotation = static_cast<int32_t>(seed * 37 % 240);
  // The shift is converted before 20 is taken off, because the unsigned seed would wrap below
  // zero. The result runs from -20 to 20, and dy likewise from -14 to 14.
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
    // Even indices stand at x = 100 and odd ones at x = 200, so two minutiae are either 0 or 100
    // apart. With so many ties, the order of equal records matters to the comparison.
    f.minutiaX[i] = 100 + (i % 2) * 100;
    f.minutiaY[i] = 100;
    f.minutiaExtra[i] = -1;
  }
  f.minutiaCount = kMaxPackedMinutiae;
  return f;
}

void ExpectSameMinutiae(const MatchMinutiae& x, const ParsedFeatures& y, const std::string& where) {
  // A count outside 0 to kMaxMinutiae is clamped before comparing, as the reference may hold a raw
  // one. Extras are not compared.
  ASSERT_EQ(x.count, std::clamp(y.minutiaCount, 0, kMaxMinutiae)) << where;
  for (int32_t i = 0; i < x.count; ++i) {
    ASSERT_EQ(x.x[i], y.minutiaX[i]) << where << " minutia " << i;
    ASSERT_EQ(x.y[i], y.minutiaY[i]) << where << " minutia " << i;
    ASSERT_EQ(x.direction[i], y.minutiaDirection[i]) << where << " minutia " << i;
  }
}

// Both roles of both templates prepared as the plain matcher prepares them.
void ExpectSamePreparation(const std::vector<uint8_t>& t1, const std::vector<uint8_t>& t2, const AlgoContext& context,
                           const std::string& where) {
  // Blocks 0 and 1 keep the parsed templates, and block 2 takes a copy of whichever plays the
  // second role, so preparing that role does not touch the block that has its turn as first.
  auto reference = std::make_unique<oracle::Workspace>();
  ParseFeatures(t1, reference->blocks[0].features);
  ParseFeatures(t2, reference->blocks[1].features);
  auto prepared = std::make_unique<std::array<PreparedTemplate, 2>>();
  PrepareScratch scratch;
  for (int32_t first = 0; first < 2; ++first) {
    oracle::Block& a = reference->blocks[first];
    oracle::Block& b = reference->blocks[2];
    b.features = reference->blocks[1 - first].features;
    (*prepared)[0].Reset(a.features);
    (*prepared)[1].Reset(b.features);
    // The first role must be prepared before the second, which takes its longest length. Each
    // matcher passes on its own value, so a difference there can spread to the second records; the
    // check of longestLength below shows where it began.
    oracle::PrepareFirstTemplate(context, a);
    const FiledPairs& got_a = (*prepared)[0].AsFirst(context, scratch);
    oracle::PrepareSecondTemplate(context, b, a.longestLength);
    // The results of both roles are read after this call, so got_a has to stay valid while the
    // shared scratch is used again.
    const FiledPairs& got_b = (*prepared)[1].AsSecond(context, got_a.longestLength, scratch);
    const std::string role = where + (first == 0 ? ", pass 1" : ", pass 2");
    // Comparing inside EXPECT_TRUE reports one short line instead of printing the elements of two
    // long lists. The order of the records counts, not just their contents.
    EXPECT_TRUE(got_a.records == a.records) << role << ": first records differ";
    EXPECT_EQ(got_a.bucketStart, a.bucketStart) << role;
    EXPECT_EQ(got_a.longestLength, a.longestLength) << role;
    EXPECT_TRUE(got_b.records == b.records) << role << ": second records differ";
    EXPECT_EQ(got_b.bucketStart, b.bucketStart) << role;
    EXPECT_EQ(got_b.centreX, b.centreX) << role;
    EXPECT_EQ(got_b.centreY, b.centreY) << role;
  }
}

void ExpectSameMatch(const std::vector<uint8_t>& t1, const std::vector<uint8_t>& t2, const Settings& settings,
                     const std::string& pair) {
  const std::string where = settings.name + ", " + pair;
  // Each comparison starts from a new context, so neither settings nor workspace contents remain
  // from the previous pair.
  ContextPtr context = NewContext();
  settings.apply(*context);
  auto reference = std::make_unique<oracle::Workspace>();
  MatchResult got, expected;
  ASSERT_EQ(MatchFeatures(t1, t2, &got, context.get()), kAlgoMatchSucceeded) << where;
  ASSERT_EQ(oracle::MatchFeatures(t1, t2, &expected, *context, *reference), kAlgoMatchSucceeded) << where;

  EXPECT_EQ(got.score, expected.score) << where;
  EXPECT_EQ(got.rotation, expected.rotation) << where;
  EXPECT_EQ(got.dx, expected.dx) << where;
  EXPECT_EQ(got.dy, expected.dy) << where;
  // This has to stop the helper on a mismatch, because the loop below indexes both results up to
  // one shared count.
  ASSERT_EQ(got.pairCount, expected.pairCount) << where;
  for (int32_t i = 0; i < got.pairCount; ++i) {
    EXPECT_EQ(got.firstIndex[i], expected.firstIndex[i]) << where << " pair " << i;
    EXPECT_EQ(got.secondIndex[i], expected.secondIndex[i]) << where << " pair " << i;
  }
  // MatchFeatures leaves its intermediate state in the context's workspace. Comparing it with the
  // reference catches differences that happen to give the same score, and it is read before the
  // preparation check uses the context again.
  const MatchWorkspace& ws = *context->matchWorkspace;
  ExpectSameMinutiae(ws.aligned, reference->blocks[2].features, where);
  EXPECT_TRUE(ws.matches == reference->matches) << where << ": match lists differ";
  EXPECT_EQ(ws.keptMatches, reference->keptMatches) << where;
  EXPECT_EQ(ws.rotationHistogram, reference->rotationHistogram) << where;
  EXPECT_EQ(ws.translationX.bins, reference->translationX) << where;
  EXPECT_EQ(ws.translationY.bins, reference->translationY) << where;
  ExpectSamePreparation(t1, t2, *context, where);
}

TEST(MatcherEquivalenceTest, AgreesWithThePlainMatcherOnGeneratedPairs) {
  for (const Settings& settings : kSettings) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      const ParsedFeatures master = Master(seed);
      const std::vector<uint8_t> packed = Pack(master);
      ExpectSameMatch(packed, Pack(Impression(master, seed)), settings, "genuine " + std::to_string(seed));
      // Adding 1000 keeps the impostor seeds, 1001 to 1040, apart from the masters' 1 to 40.
      ExpectSameMatch(packed, Pack(Master(seed + 1000)), settings, "impostor " + std::to_string(seed));
      // A failed assertion in a helper ends only that helper, so the test stops here itself rather
      // than report the same difference for hundreds of further pairs.
      if (HasFailure()) return;
    }
  }
}

TEST(MatcherEquivalenceTest, AgreesWithThePlainMatcherOnStackedMinutiae) {
  const std::vector<uint8_t> stacks = Pack(Stacks());
  const std::vector<uint8_t> master = Pack(Master(5));
  // These are "profile", "all lengths" and "few records". The second admits lengths from 0 to 400,
  // and the third cuts the record lists short, where the order among ties can decide which records
  // remain.
  for (const Settings& settings : {kSettings[0], kSettings[6], kSettings[7]}) {
    ExpectSameMatch(stacks, stacks, settings, "stacks");
    ExpectSameMatch(stacks, master, settings, "stacks and a set");
  }
}

}  // namespace
}  // namespace qz::fpalgo
