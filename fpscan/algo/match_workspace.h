// The matcher's working records: minutia-pair records filed by angle, the
// template blocks that hold them, and the workspace an `AlgoContext` owns
// from its first match or merge until it is freed.
#ifndef QZ_FPSCAN_ALGO_MATCH_WORKSPACE_H_
#define QZ_FPSCAN_ALGO_MATCH_WORKSPACE_H_

#include <array>
#include <cstdint>
#include <vector>

#include "fpscan/algo/features.h"
#include "fpscan/algo/fixed_point.h"

namespace qz::fpalgo {

struct AlgoContext;

// One ordered pair of minutiae, described by quantities that rotation and
// translation leave alone (except the line orientation, which turns).
struct PairRecord {
  int32_t length;       // IntSqrt2 distance
  int32_t orientation;  // of the joining line, 0..119
  int32_t angleFirst;   // joining direction minus the first minutia's direction, 0..239
  int32_t angleSecond;  // reverse joining direction minus the second's, 0..239
  int32_t first;        // minutia indices
  int32_t second;
};

// A pair of records (one per template) that agree, with their similarity.
struct MatchEntry {
  int32_t weight;        // 1..12
  int32_t secondRecord;  // index into the second block's (filed) records
  int32_t firstRecord;   // index into the first block's (filed) records
};

inline constexpr int32_t kMaxPairRecords = 5000;

// Records are filed in 240 buckets by their angle at the first minutia:
// once prepared, `records` holds bucket 0, then bucket 1, and so on, each in
// the order its records were made, and bucket k is records[bucketStart[k] ..
// bucketStart[k + 1]).
struct TemplateBlock {
  ParsedFeatures features;
  std::vector<PairRecord> records;
  std::array<int32_t, kFullTurn + 1> bucketStart{};
  std::vector<PairRecord> filing;  // scratch
  int32_t longestLength = 0;  // longest kept pair length + 1 (0 when none)
  int32_t centreX = 5000;
  int32_t centreY = 5000;
};

inline constexpr int32_t kTranslationBins = 2048;

// The second block's records laid out flat for the pair screen: the records
// of the last buckets a window can reach round the turn, then all records,
// then those of the first such buckets, so that every bucket window is one
// contiguous run. Padded so that whole lanes of a run can be read.
struct CandidateScratch {
  std::vector<int16_t> length;
  std::vector<int16_t> angleSecond;
  std::vector<int32_t> index;  // the filed record index
  std::array<int32_t, kFullTurn> windowBegin{};  // bucket b's window is [windowBegin[b], windowEnd[b])
  std::array<int32_t, kFullTurn> windowEnd{};
};

struct MatchWorkspace {
  TemplateBlock blocks[3];  // 0, 1: the parsed templates; 2: the copy being aligned
  std::vector<std::array<int32_t, 3>> pairScratch;  // (length, first, second)
  std::vector<int32_t> pairOrder;
  std::vector<int32_t> lengthHistogram;
  std::vector<MatchEntry> matches;
  std::vector<int32_t> keptMatches;
  std::vector<int32_t> translationX;
  std::vector<int32_t> translationY;
  std::vector<int32_t> smoothing;
  std::array<int32_t, kFullTurn> rotationHistogram{};
  std::array<uint8_t, kFullTurn> rotationMask{};
  CandidateScratch candidates;
};

// The match list stops growing here; two templates within the record limits
// (700 by 1400 records) cannot reach it.
inline constexpr size_t kMatchListCap = 1 << 20;

// nullptr when memory is short.
MatchWorkspace* CreateMatchWorkspace();
void FreeMatchWorkspace(MatchWorkspace* workspace);

// Returns the context's workspace, creating it on first use; nullptr when it
// cannot be created.
MatchWorkspace* EnsureMatchWorkspace(AlgoContext& context);

// Copies density, minutiae, singular points and the orientation field.
void CopyParsedFeatures(TemplateBlock& destination, const ParsedFeatures& source);

// Builds the records of `block` as the first template of a pass: pairs of
// length pairLengthMin..pairLengthMax-1, at most firstPairLimit/2 of them
// (the shortest), each in both directions.
void PrepareFirstTemplate(const AlgoContext& context, MatchWorkspace& workspace, TemplateBlock& block);

// Builds the records of `block` as the second template: pairs longer than
// pairLengthMin and shorter than `length_limit`, one direction, at most
// secondPairLimit records; then the minutiae's centre.
void PrepareSecondTemplate(const AlgoContext& context, MatchWorkspace& workspace, TemplateBlock& block,
                           int32_t length_limit);

// The pair geometry of minutiae j -> k of `features`.
PairRecord PairGeometry(const ParsedFeatures& features, int32_t j, int32_t k, int32_t length);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_MATCH_WORKSPACE_H_
