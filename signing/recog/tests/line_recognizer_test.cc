// The line recogniser's driving of its stages over a growing trace, its
// guards, the work pool it lays out in the line area and the results it
// leaves for the candidate fetch. The segmentation and the search are
// scripted stages that record how they were called.
#include "signing/recog/line_recognizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/candidate_fetch.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/line_state.h"
#include "signing/recog/stage_entries.h"
#include "signing/recog/work_pool.h"
#include "testing/recog_image/recog_image.h"
#include "testing/recog_image/sample_image.h"

namespace qz::recog {
namespace {

using namespace line_state;
using recog_image::AlignedImage;
using recog_image::ChunkBlockBuilder;

// What the scripted stages answer and what they saw.
struct Script {
  // Number of segments the scripted segmentation returns; 0 makes the run fail, as the failure
  // test shows.
  int32_t segments = 1;
  // Count of leading segments reported as unchanged since the previous call. 0 makes the run treat
  // the line as fresh and clear earlier results.
  int32_t reuse = 0;
  // Any nonzero value makes the scripted search return before it writes anything, so the records
  // of an earlier run are still in the line area when the recogniser handles the failure.
  int32_t search_answer = 0;
  std::vector<std::u16string> texts;  // results the search leaves
  std::vector<std::string> calls;
  // Stays -1 until segmentation has been called, which keeps "not called" distinct from a count of
  // 0.
  int32_t strokes_seen = -1;
  bool marker_set_during_search = false;
};
// The stages are plain functions with no context argument, so they reach their script through this
// pointer. The fixture sets it on construction and clears it on destruction, so only one fixture
// may be live at a time.
Script* g_script = nullptr;

int32_t ScriptedSegmentLine(int32_t* reuse, const int16_t*, int32_t strokes, uint8_t*) {
  g_script->calls.push_back("segment");
  g_script->strokes_seen = strokes;
  *reuse = g_script->reuse;
  return g_script->segments;
}

// Logs both bounds as received. The end is inclusive, and an end one below the start is a
// legitimate empty range that asks only for the results to be collected again.
int32_t ScriptedSearchLine(int32_t start, int32_t end, int32_t max_results, uint8_t* state) {
  g_script->calls.push_back("search " + std::to_string(start) + ".." + std::to_string(end) + " max " +
                            std::to_string(max_results));
  // Sampled during the call because the marker is back to 0 once the run returns.
  g_script->marker_set_during_search = U32(state, kEntryMarker) != 0;
  if (g_script->search_answer != 0) return g_script->search_answer;
  for (size_t r = 0; r < g_script->texts.size(); ++r) {
    uint8_t* record = state + kResults + r * line_result::kSize;
    base::StoreLe32(record + line_result::kLength, static_cast<uint32_t>(g_script->texts[r].size()));
    // The cost identifies the record: record 0 costs 100 and record 9 costs 109, which the
    // ten-result test reads back.
    base::StoreLe32(record + line_result::kTotalCost, static_cast<uint32_t>(100 + r));
    // Runs one past the last character to write the terminating zero. Nothing here checks the text
    // against the record's room, so scripted texts have to stay short.
    for (size_t i = 0; i <= g_script->texts[r].size(); ++i) {
      base::StoreLe16(record + line_result::kText + 2 * i, i < g_script->texts[r].size() ? g_script->texts[r][i] : 0);
    }
  }
  state[kResultCount] = static_cast<uint8_t>(g_script->texts.size());
  return 0;
}

constexpr LineStages kScripted = {ScriptedSegmentLine, ScriptedSearchLine};

// Complete traces of `strokes` strokes, or without the end pair.
std::vector<int16_t> Trace(int strokes, bool ended = true) {
  std::vector<int16_t> trace;
  for (int s = 0; s < strokes; ++s) {
    int16_t x = static_cast<int16_t>(10 + 30 * s);
    // Each stroke is three pairs: two points and the stroke end (-1, 0). With the end pair,
    // Trace(2) is 2 x 3 + 1 = 7 pairs, or 14 values.
    trace.insert(trace.end(), {x, 10, static_cast<int16_t>(x + 20), 40, -1, 0});
  }
  if (ended) trace.insert(trace.end(), {-1, -1});
  return trace;
}

// Owns the line area, the language block and the script for one test. The line area persists
// between calls of Run, so a second Run continues from the state the first one left, unless the
// script reports a reuse of 0.
class LineRecognizerTest : public ::testing::Test {
 protected:
  // The area is held as 32-bit words to give the 4-byte alignment the recogniser insists on.
  // Dividing by 4 and adding 1 covers sizes that are not a multiple of 4; 100,000 bytes become
  // 25,001 words, while line_area_size still states the exact byte count.
  explicit LineRecognizerTest(size_t area_bytes = 202752)
      : area_words_(area_bytes / 4 + 1, 0), block_(ChunkBlockBuilder().AddChunk("mse", 0, {1, 2, 3, 4}).Build()) {
    g_script = &script_;
    params_.mode = 2;
    params_.minus_one = -1;
    // 0x8000 is the bit the recogniser drops from its working copy unless the trace is one
    // complete stroke; 0x15 has to come through unchanged.
    params_.range_flags = 0x8000 | 0x15;
    params_.candidate_count = 10;
    params_.line_area_size = static_cast<int32_t>(area_bytes);
    params_.line_area = reinterpret_cast<uint8_t*>(area_words_.data());
    params_.language_block = block_.data();
    params_.language = 1;
  }
  ~LineRecognizerTest() override { g_script = nullptr; }

  // The recogniser counts coordinate pairs, not values, hence the division by 2.
  int32_t Run(const std::vector<int16_t>& trace) {
    return RunLineRecognizer(trace.data(), static_cast<int32_t>(trace.size() / 2), params_, kLineBeamWidth, kScripted);
  }
  uint8_t* state() { return params_.line_area; }
  // Reads the results the way a caller would, through the candidate fetch. The staging buffer
  // starts out filled with a nonzero pattern, so a terminator that was not written shows up as a
  // wrong text instead of passing by luck.
  std::vector<std::u16string> Fetched(int32_t max = 10) {
    std::vector<char16_t> staging(400, 0xEEEE);
    int32_t n = StageLineCandidates(state(), max, staging.data());
    std::vector<std::u16string> texts;
    const char16_t* at = staging.data();
    for (int32_t i = 0; i < n; ++i) {
      texts.emplace_back(at);
      // The texts lie back to back, each closed by a zero, so the next one starts one unit past
      // the terminator.
      at += texts.back().size() + 1;
    }
    return texts;
  }

  std::vector<uint32_t> area_words_;
  AlignedImage block_;
  LineParams params_{};
  Script script_;
};

TEST(CountStrokesTest, CountsStrokeEndsAndStopsAtTheEndPair) {
  struct Case {
    const char* name;
    std::vector<int16_t> trace;
    int32_t strokes;
    bool ended;
  };
  const Case cases[] = {
      {"two complete strokes", Trace(2), 2, true},
      {"open last stroke", {1, 1, 2, 2, -1, 0, 5, 5, 6, 6}, 1, false},
      {"end pair right after points ends the last stroke uncounted", {1, 1, 2, 2, -1, -1}, 0, true},
      {"empty stroke is not counted", {1, 1, -1, 0, -1, 0, -1, -1}, 1, true},
      {"y of -1 also ends a stroke", {1, 1, 7, -1, -1, -1}, 1, true},
      {"pairs after the end pair are not read", {1, 1, -1, 0, -1, -1, 3, 3, -1, 0}, 1, true},
      {"stroke end as the first pair", {-1, 0, 1, 1, -1, 0}, 1, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a CountStrokes that leaves the flag
    // unwritten fails the case.
    bool ended = !c.ended;
    EXPECT_EQ(CountStrokes(c.trace.data(), static_cast<int32_t>(c.trace.size() / 2), &ended), c.strokes) << c.name;
    EXPECT_EQ(ended, c.ended) << c.name;
  }
}

TEST_F(LineRecognizerTest, FreshLineSegmentsThenSearchesAndLeavesResultsForTheFetch) {
  script_.segments = 3;
  script_.texts = {u"\u4E00\u4E8C", u"\uFF21B", u"x"};
  ASSERT_EQ(Run(Trace(3)), kLineDone);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"segment", "search 0..2 max 10"}));
  EXPECT_EQ(script_.strokes_seen, 3);
  EXPECT_TRUE(script_.marker_set_during_search);
  EXPECT_EQ(U32(state(), kEntryMarker), 0u);
  // The fetch hands out the fullwidth letter U+FF21 as a plain A, so the second text differs from
  // what the search stored.
  EXPECT_EQ(Fetched(), (std::vector<std::u16string>{u"\u4E00\u4E8C", u"AB", u"x"}));
  EXPECT_EQ(Fetched(2).size(), 2u);
}

TEST_F(LineRecognizerTest, TenResultsReachTheFetch) {
  script_.segments = 2;
  for (int r = 0; r < 10; ++r) script_.texts.push_back(std::u16string(1, static_cast<char16_t>(0x4E00 + r)));
  ASSERT_EQ(Run(Trace(2)), kLineDone);
  std::vector<std::u16string> fetched = Fetched();
  ASSERT_EQ(fetched.size(), 10u);
  EXPECT_EQ(fetched[9], std::u16string(1, 0x4E09));
  EXPECT_EQ(base::LoadLe32(state() + kResults + 9 * line_result::kSize + line_result::kTotalCost), 109u);
}

// Each step of a caller's growing trace and the positions the search is
// asked for.
struct GrowthStep {
  std::vector<int16_t> trace;
  int32_t segments;
  int32_t reuse;
  // The expected return value of the whole run, not what the scripted search answers.
  int32_t answer;
  std::vector<std::string> calls;
};

class LineGrowthTest : public LineRecognizerTest {
 protected:
  // Runs the steps in order on one line area, so each step depends on what the earlier ones
  // recorded as searched. The call log is emptied before each step and therefore holds that step's
  // calls alone.
  void Check(const std::vector<GrowthStep>& steps, const char* name) {
    script_.texts = {u"a"};
    for (size_t i = 0; i < steps.size(); ++i) {
      script_.calls.clear();
      script_.segments = steps[i].segments;
      script_.reuse = steps[i].reuse;
      EXPECT_EQ(Run(steps[i].trace), steps[i].answer) << name << " step " << i;
      EXPECT_EQ(script_.calls, steps[i].calls) << name << " step " << i;
    }
  }
};

// With all 5 segments unchanged the search would start at 5 and end at 4. It is still called with
// that empty range, because the call also collects the results.
TEST_F(LineGrowthTest, SameCompleteTraceOfFiveStrokesOnlyCollectsAgain) {
  Check(
      {{Trace(5), 5, 0, 1, {"segment", "search 0..4 max 10"}}, {Trace(5), 5, 5, 1, {"segment", "search 5..4 max 10"}}},
      "five strokes");
}

// The stage reports 3 reused segments, yet the second search starts at 0 again: below five strokes
// a complete trace does not continue from the reused part.
TEST_F(LineGrowthTest, CompleteTraceOfFewerThanFiveStrokesIsSearchedFromTheStart) {
  Check(
      {{Trace(3), 3, 0, 1, {"segment", "search 0..2 max 10"}}, {Trace(3), 3, 3, 1, {"segment", "search 0..2 max 10"}}},
      "three strokes");
}

// While the trace is open its last segment may still change, so 4 segments are searched only up to
// index 2. Once the end pair arrives, the last of 5 segments, index 4, is included.
TEST_F(LineGrowthTest, OpenTraceLeavesItsLastSegmentOutAndContinues) {
  Check({{Trace(4, false), 4, 0, 1, {"segment", "search 0..2 max 10"}},
         // One new open segment behind unchanged ones: nothing searched, results collected again.
         {Trace(4, false), 4, 3, 1, {"segment", "search 3..2 max 10"}},
         {Trace(5, false), 5, 3, 1, {"segment", "search 3..3 max 10"}},
         // The trace ends: its last segment is searched too.
         {Trace(5), 5, 4, 1, {"segment", "search 4..4 max 10"}}},
        "growing");
}

TEST_F(LineGrowthTest, FewerSegmentsThanSearchedKeepsTheResultsWhenAllAreReused) {
  Check({{Trace(6), 6, 0, 1, {"segment", "search 0..5 max 10"}},
         {Trace(6), 4, 4, 1, {"segment"}},
         // Fewer again, but only one unchanged: the rest is searched.
         {Trace(6), 3, 1, 1, {"segment", "search 1..2 max 10"}}},
        "shrinking");
  EXPECT_EQ(Fetched(), (std::vector<std::u16string>{u"a"}));
}

TEST_F(LineRecognizerTest, FailureAfterSuccessLeavesNothingToFetch) {
  script_.segments = 2;
  script_.texts = {u"ab", u"cd"};
  ASSERT_EQ(Run(Trace(2)), kLineDone);
  ASSERT_EQ(Fetched().size(), 2u);

  // A reuse of 1 keeps this from being a fresh line, which would clear the results anyway. The
  // empty fetch afterwards thus shows that the failure itself discards them.
  script_.reuse = 1;
  script_.search_answer = 7;
  EXPECT_EQ(Run(Trace(3)), kLineFailed);
  EXPECT_TRUE(Fetched().empty());

  script_.search_answer = 0;
  ASSERT_EQ(Run(Trace(2)), kLineDone);
  // The second way to fail: no segments at all, right after a successful run has put results back.
  script_.segments = 0;
  EXPECT_EQ(Run(Trace(2)), kLineFailed);
  EXPECT_TRUE(Fetched().empty());
  EXPECT_EQ(U32(state(), kEntryMarker), 0u);
}

TEST_F(LineRecognizerTest, FreshLineClearsThePreviousResults) {
  script_.segments = 2;
  script_.texts = {u"ab", u"cd"};
  ASSERT_EQ(Run(Trace(2)), kLineDone);
  script_.texts = {};
  script_.search_answer = 0;
  ASSERT_EQ(Run(Trace(2)), kLineDone);
  EXPECT_TRUE(Fetched().empty());
  // The scripted search sets the result count to 0 itself, so the empty fetch alone proves little.
  // It writes no record when it has no texts, so a length of 0 here, where the first run stored 2,
  // must come from the recogniser's own clearing.
  EXPECT_EQ(base::LoadLe32(state() + kResults + line_result::kLength), 0u);
}

TEST_F(LineRecognizerTest, StoppedSearchAnswersDoneUntilAFreshLine) {
  script_.segments = 6;
  script_.texts = {u"x"};
  ASSERT_EQ(Run(Trace(6)), kLineDone);
  // Set by hand because the scripted search never stops early. With the flag up, a continued line
  // runs segmentation only and keeps its results, where it would otherwise have called the search
  // with 6..5.
  state()[kSearchStopped] = 1;
  script_.calls.clear();
  script_.reuse = 6;
  EXPECT_EQ(Run(Trace(6)), kLineDone);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"segment"}));
  EXPECT_EQ(Fetched(), (std::vector<std::u16string>{u"x"}));

  script_.calls.clear();
  // No reused segments means a fresh line, which lowers the stop flag and searches from 0 again.
  script_.reuse = 0;
  EXPECT_EQ(Run(Trace(6)), kLineDone);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"segment", "search 0..5 max 10"}));
  EXPECT_EQ(state()[kSearchStopped], 0);
}

TEST_F(LineRecognizerTest, BusyContextIsLeftUntouched) {
  // The marker is built from the low 32 bits of the area's own address plus a constant, so it has
  // to be computed for the area in use and cannot be a fixed number.
  SetU32(state(), kEntryMarker, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(state())) + 0x01020304);
  state()[kResultCount] = 3;
  // The whole area is compared afterwards, including the result count of 3: a busy answer, unlike
  // a failure, must not clear the results, since they belong to the call in progress.
  std::vector<uint32_t> before = area_words_;
  EXPECT_EQ(Run(Trace(2)), kLineBusy);
  EXPECT_TRUE(script_.calls.empty());
  EXPECT_EQ(area_words_, before);
}

TEST_F(LineRecognizerTest, RefusesMisalignedOrUnusableInput) {
  // Two bytes off breaks the 4-byte alignment. Each bad value is put back before the next check,
  // so every refusal has a single cause.
  params_.line_area += 2;
  EXPECT_EQ(Run(Trace(2)), kLineFailed);
  params_.line_area -= 2;
  params_.line_area_size = static_cast<int32_t>(kFixedPartEnd) - 1;
  EXPECT_EQ(Run(Trace(2)), kLineFailed);
  params_.line_area_size = 202752;
  EXPECT_EQ(RunLineRecognizer(nullptr, 3, params_, kLineBeamWidth, kScripted), kLineFailed);
  // The temporary vector lives until the end of the full expression, so its data stays valid
  // throughout the call.
  EXPECT_EQ(RunLineRecognizer(Trace(2).data(), -1, params_, kLineBeamWidth, kScripted), kLineFailed);
  // Every refusal comes before segmentation, and the entry marker is left at 0 so that later calls
  // are not taken for busy.
  EXPECT_TRUE(script_.calls.empty());
  EXPECT_EQ(U32(state(), kEntryMarker), 0u);
}

TEST_F(LineRecognizerTest, SingleStrokeRangeBitSurvivesOnlyForOneCompleteStroke) {
  struct Case {
    std::vector<int16_t> trace;
    uint32_t flags;
  };
  // Clearing 0x8000 from 0x8015 leaves 0x0015. Two strokes lose the bit, and so does a single
  // stroke whose trace has no end pair yet.
  const Case cases[] = {{Trace(1), 0x8015}, {Trace(2), 0x0015}, {Trace(1, false), 0x0015}};
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.trace), kLineDone);
    LineParams copy;
    LoadParamsCopy(state(), &copy);
    EXPECT_EQ(copy.range_flags, c.flags) << c.trace.size();
    // The caller's flags are also kept unaltered in a field of their own; only the parameter copy
    // has the bit removed.
    EXPECT_EQ(U32(state(), kRangeFlagsCopy), 0x8015u);
    EXPECT_EQ(copy.candidate_count, 10);
    // In the stored copy the line area no longer means the caller's buffer: it points at the
    // scratch region inside the state, and its size reaches exactly to the start of the results.
    EXPECT_EQ(copy.line_area, state() + kScratch);
    EXPECT_EQ(copy.line_area + copy.line_area_size, state() + kResults);
  }
}

// The parameters the line recogniser keeps give the character recogniser
// its work area in the line state: enough for a model that asks for the
// usual 36,864 bytes.
TEST_F(LineRecognizerTest, CharacterRecogniserRunsInTheLineStatesWorkArea) {
  // The run comes first because it is what stores the parameter copy that the character
  // recogniser's work area is taken from.
  ASSERT_EQ(Run(Trace(2)), kLineDone);
  LineParams copy;
  LoadParamsCopy(state(), &copy);
  const AlignedImage model(recog_image::GlyphModel(recog_image::SampleGlyphs()).Build());
  CharParams params{};
  params.variant_selector = 0xFFFFFFFF;
  params.range_flags = 1;
  params.candidate_count = 10;
  params.work_size = copy.line_area_size;
  params.work_area = copy.line_area;
  params.character_model = model.data();
  // Held as 32-bit words for alignment and sized from the candidate count: 4 + 2 x 10 = 24 words.
  std::vector<uint32_t> output(4 + 2 * 10);
  const recog_image::Glyph& glyph = recog_image::SampleGlyphs()[3];
  EXPECT_EQ(RecognizeCharacter(glyph.trace.data(), static_cast<int32_t>(glyph.trace.size() / 2), params,
                               reinterpret_cast<uint8_t*>(output.data())),
            0);
  EXPECT_EQ(output[1], glyph.code);
}

// A line area the fixed part fits in but the pool does not is refused.
class SmallLineAreaTest : public LineRecognizerTest {
 protected:
  // 100,000 bytes is less than the 160,404 that WorkPoolCapacity gives for a beam of 28, but more
  // than the fixed part needs.
  SmallLineAreaTest() : LineRecognizerTest(100000) {}
};

TEST_F(SmallLineAreaTest, RefusesAPoolThatDoesNotFit) {
  script_.segments = 2;
  script_.texts = {u"a"};
  EXPECT_EQ(Run(Trace(2)), kLineFailed);
  // The pool is laid out after segmentation and before the search, so a pool that does not fit
  // leaves exactly one call in the log.
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"segment"}));
  EXPECT_TRUE(Fetched().empty());
  // A smaller beam fits.
  EXPECT_EQ(RunLineRecognizer(Trace(2).data(), 7, params_, 8, kScripted), kLineDone);
}

TEST_F(LineRecognizerTest, PoolHoldsTheRingTheNodeListAndTheSpanCopyInsideItsCapacity) {
  script_.segments = 1;
  ASSERT_EQ(Run(Trace(1)), kLineDone);
  const uint32_t beam = kLineBeamWidth;
  EXPECT_EQ(state()[kBeamWidth], beam);
  // The state stores offsets from its own start rather than pointers, so each value is added to
  // state() before it is read through.
  uint32_t ring = U32(state(), kRing);
  uint32_t nodes = U32(state(), kNodePool);
  EXPECT_EQ(ring, kFixedPartEnd + kWorkPoolBlockHeader);
  EXPECT_EQ(U32(state(), ring - 8), kWorkPoolBlockMagic);
  // A block's header is 8 bytes, the magic at -8 and the size at -4, and the stored size includes
  // the header itself.
  EXPECT_EQ(U32(state(), ring - 4), kRingColumns * ColumnBytes(beam) + kWorkPoolBlockHeader);
  EXPECT_EQ(nodes, ring + kRingColumns * ColumnBytes(beam) + kWorkPoolBlockHeader);
  EXPECT_EQ(U32(state(), nodes - 8), kWorkPoolBlockMagic);
  EXPECT_EQ(ring % 4, 0u);
  EXPECT_EQ(nodes % 4, 0u);
  // There is one cursor node for each path slot: ring columns times beam width.
  uint32_t end = nodes + kRingColumns * beam * cursor_node::kSize;
  const uint32_t span_copy = U32(state(), kSpanCopy);
  EXPECT_EQ(span_copy, end + kWorkPoolBlockHeader);
  EXPECT_EQ(U32(state(), span_copy - 4), 4 * kSpanCopyPairs + kWorkPoolBlockHeader);
  EXPECT_EQ(U32(state(), kPoolNext), span_copy + 4 * kSpanCopyPairs);
  // The used count starts at the end of the fixed part and includes the block headers, whereas
  // kPoolNext is an offset from the start of the state.
  EXPECT_EQ(U32(state(), kPoolUsed), span_copy + 4 * kSpanCopyPairs - kFixedPartEnd);
  EXPECT_LE(span_copy + 4 * kSpanCopyPairs, WorkPoolCapacity(beam));

  uint32_t count = 0;
  // Offset 0 ends the list, which is unambiguous because it lies in the fixed part and can never
  // be a node.
  for (uint32_t node = U32(state(), kFreeNodes); node != 0; node = U32(state(), node + cursor_node::kNext)) {
    ASSERT_GE(node, nodes);
    ASSERT_LT(node, end);
    ASSERT_EQ((node - nodes) % cursor_node::kSize, 0u);
    // Bounding the count makes a list that loops fail here instead of running forever. Since a
    // list that ends visits no node twice, reaching the full count means every node is free
    // exactly once.
    ASSERT_LE(++count, kRingColumns * beam);
  }
  EXPECT_EQ(count, kRingColumns * beam);
}

TEST(WorkPoolTest, AllocatesRoundedBlocksUpToItsCapacity) {
  constexpr uint32_t kBeam = 1;
  const uint32_t capacity = WorkPoolCapacity(kBeam);
  EXPECT_EQ(WorkPoolCapacity(28), 160404u);
  std::vector<uint32_t> words(capacity / 4 + 16, 0);
  uint8_t* state = reinterpret_cast<uint8_t*>(words.data());
  WorkPoolReset(state);

  // 5 bytes plus the 8-byte header make 13, rounded up to 16, which is the size stored in the
  // header.
  uint8_t* first = WorkPoolAllocate(state, kBeam, capacity, 5);
  ASSERT_EQ(first, state + kFixedPartEnd + 8);
  EXPECT_EQ(base::LoadLe32(first - 8), kWorkPoolBlockMagic);
  EXPECT_EQ(base::LoadLe32(first - 4), 16u);
  // What is left, to the byte, fits; one more block does not.
  uint32_t left = capacity - (kFixedPartEnd + 16) - kWorkPoolBlockHeader;
  // The refused request must leave the pool as it was, because the next one relies on exactly
  // `left` bytes still being there.
  EXPECT_EQ(WorkPoolAllocate(state, kBeam, capacity, left + 1), nullptr);
  uint8_t* last = WorkPoolAllocate(state, kBeam, capacity, left);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last + left, state + capacity);
  // Even a request for 0 bytes needs room for a header, so a full pool refuses it.
  EXPECT_EQ(WorkPoolAllocate(state, kBeam, capacity, 0), nullptr);
  EXPECT_EQ(base::LoadLe32(state + kPoolUsed), capacity - kFixedPartEnd);

  // A line area smaller than the capacity bounds the pool instead.
  WorkPoolReset(state);
  // 93 + 8 = 101 rounds up to 104 and exceeds the 100 bytes available, while 92 + 8 = 100 fits
  // exactly.
  EXPECT_EQ(WorkPoolAllocate(state, kBeam, kFixedPartEnd + 100, 93), nullptr);
  EXPECT_NE(WorkPoolAllocate(state, kBeam, kFixedPartEnd + 100, 92), nullptr);
  // A size near the top of the range does not wrap around.
  EXPECT_EQ(WorkPoolAllocate(state, kBeam, capacity, 0xFFFFFFFEu), nullptr);
}

}  // namespace
}  // namespace qz::recog
