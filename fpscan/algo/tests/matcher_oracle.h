// The matcher in its plainest form: every pair of minutiae measured with the
// table helpers, every record compared with every record of the neighbouring
// buckets on all three tests. The tests hold the optimised matcher to it.
#ifndef QZ_FPSCAN_ALGO_TESTS_MATCHER_ORACLE_H_
#define QZ_FPSCAN_ALGO_TESTS_MATCHER_ORACLE_H_

#include <cstdint>
#include <span>

#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/match_workspace.h"
#include "fpscan/algo/matcher.h"

namespace qz::fpalgo::oracle {

void PrepareFirstTemplate(const AlgoContext& context, MatchWorkspace& workspace, TemplateBlock& block);
void PrepareSecondTemplate(const AlgoContext& context, TemplateBlock& block, int32_t length_limit);
int32_t MatchCore(TemplateBlock& first, TemplateBlock& second, int32_t reject_level, MatchResult* result,
                  const AlgoContext& context, MatchWorkspace& workspace);
// MatchFeatures on `workspace` in place of the context's own.
int32_t MatchFeatures(std::span<const uint8_t> template1, std::span<const uint8_t> template2, MatchResult* result,
                      const AlgoContext& context, MatchWorkspace& workspace);

}  // namespace qz::fpalgo::oracle

#endif  // QZ_FPSCAN_ALGO_TESTS_MATCHER_ORACLE_H_
