// Merges three templates of one finger into one: each is matched against the
// other two, the template with the most unambiguous minutia correspondences
// becomes the base, and the merged minutiae are those the templates agree on,
// averaged in the base's frame.
#ifndef QZ_FPSCAN_ALGO_MERGE_H_
#define QZ_FPSCAN_ALGO_MERGE_H_

#include <cstdint>
#include <span>

#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/correspondences.h"
#include "fpscan/algo/features.h"
#include "fpscan/algo/matcher.h"

namespace qz::fpalgo {

// One directed match of the merge. After MatchForMerge, `second` holds the
// second template's minutiae turned and shifted onto the first and `pairs`
// the matched correspondences (first-template index, second-template index).
struct MergeMatch {
  MatchResult result;
  const ParsedFeatures* first = nullptr;
  ParsedFeatures second;
  PairList pairs;
};

// 0, 1 or 2, the index of the base template; -2 without a context; otherwise
// as MergeThree.
int32_t MergeTemplates(std::span<const uint8_t> template1, std::span<const uint8_t> template2,
                       std::span<const uint8_t> template3, std::span<uint8_t> output, int32_t* length,
                       AlgoContext* context);

// The base index on success, with the packed merged template in `output` and
// its size in `*length`; -3 no context; -5 `count` other than 3; -4 a template
// (null data), the output or the length missing; -2 no workspace; -1 a
// directed match below mergeThreshold (nothing is written then).
int32_t MergeThree(int32_t count, std::span<const uint8_t> template1, std::span<const uint8_t> template2,
                   std::span<const uint8_t> template3, std::span<uint8_t> output, int32_t* length, AlgoContext* context);

// Merges the minutiae of three parsed templates into `merged` (its other
// fields are left alone). Returns the base index or -1.
int32_t MergeMinutiae(const ParsedFeatures& p0, const ParsedFeatures& p1, const ParsedFeatures& p2,
                      ParsedFeatures& merged, int32_t threshold, AlgoContext& context, MatchWorkspace& workspace);

// One matcher pass of `match.first` against `match.second`; returns the score.
int32_t MatchForMerge(MergeMatch& match, int32_t threshold, const AlgoContext& context, MatchWorkspace& workspace);

// Orders the minutiae by y (a selection sort: position i takes the first
// minutia from i on with the smallest y).
void SortMinutiaeByY(ParsedFeatures& features);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_MERGE_H_
