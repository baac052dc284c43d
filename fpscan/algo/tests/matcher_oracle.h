// The matcher in its plainest form: every pair of minutiae measured with the
// table helpers, every record compared with every record of the neighbouring
// buckets on all three tests. The tests hold the optimised matcher to it.
#ifndef QZ_FPSCAN_ALGO_TESTS_MATCHER_ORACLE_H_
#define QZ_FPSCAN_ALGO_TESTS_MATCHER_ORACLE_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/match_workspace.h"
#include "fpscan/algo/matcher.h"

namespace qz::fpalgo::oracle {

// One template of a pass: its features (the second's turned and shifted by
// the pass) and its records filed by angle, as in the matcher.
struct Block {
  ParsedFeatures features;
  std::vector<PairRecord> records;
  std::array<int32_t, kFullTurn + 1> bucketStart{};
  int32_t longestLength = 0;
  int32_t centreX = 5000;
  int32_t centreY = 5000;
};

struct Workspace {
  Block blocks[3];  // 0, 1: the parsed templates; 2: the copy being aligned
  std::vector<MatchEntry> matches;
  std::vector<int32_t> keptMatches;
  std::vector<int32_t> translationX = std::vector<int32_t>(kTranslationBins, 0);
  std::vector<int32_t> translationY = std::vector<int32_t>(kTranslationBins, 0);
  std::array<int32_t, kFullTurn> rotationHistogram{};
  std::array<uint8_t, kFullTurn> rotationMask{};
  GroupScratch groups;
};

void PrepareFirstTemplate(const AlgoContext& context, Block& block);
void PrepareSecondTemplate(const AlgoContext& context, Block& block, int32_t length_limit);
int32_t MatchCore(Block& first, Block& second, int32_t reject_level, MatchResult* result, const AlgoContext& context,
                  Workspace& workspace);
// MatchFeatures on `workspace` in place of a context's.
int32_t MatchFeatures(std::span<const uint8_t> template1, std::span<const uint8_t> template2, MatchResult* result,
                      const AlgoContext& context, Workspace& workspace);

}  // namespace qz::fpalgo::oracle

#endif  // QZ_FPSCAN_ALGO_TESTS_MATCHER_ORACLE_H_
