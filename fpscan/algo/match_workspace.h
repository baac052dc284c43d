// The matcher's working records: minutia-pair records filed by angle, the
// templates prepared for either role of a pass (kept for the templates seen
// last, keyed by their bytes), and the workspace an `AlgoContext` owns from
// its first match or merge until it is freed.
#ifndef QZ_FPSCAN_ALGO_MATCH_WORKSPACE_H_
#define QZ_FPSCAN_ALGO_MATCH_WORKSPACE_H_

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fpscan/algo/features.h"
#include "fpscan/algo/fixed_point.h"
#include "fpscan/algo/match_groups.h"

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

inline constexpr int32_t kMaxPairRecords = 5000;

// The buckets either side of a record's own that can hold records whose angle
// at the first minutia differs from its angle by less than the tolerance T:
// the screen reads buckets b - below .. b + above (nothing when T < 1).
inline int32_t WindowBelow(int32_t angle_tolerance) {
  return std::min(9, angle_tolerance - 1);
}
inline int32_t WindowAbove(int32_t angle_tolerance) {
  return std::min(8, angle_tolerance - 1);
}
// Lanes the screen reads at a time; every layout is padded by as many.
inline constexpr int32_t kScreenLanes = 8;

// The minutiae a pass reads (and, for the second template, turns and shifts).
struct MatchMinutiae {
  int32_t count = 0;  // 0..128
  int32_t density = 0;
  std::array<int32_t, kMaxMinutiae> x{};
  std::array<int32_t, kMaxMinutiae> y{};
  std::array<int32_t, kMaxMinutiae> direction{};
  std::array<int32_t, kMaxMinutiae> extra{};  // -1 for none
};

// The second template's records laid out flat for the pair screen: the records
// of the last buckets a window can reach round the turn, then all records,
// then those of the first such buckets, so that every bucket window is one
// contiguous run. Padded so that whole lanes of a run can be read.
struct CandidateLayout {
  int32_t below = -1;  // the window (buckets b - below .. b + above) laid out for
  int32_t above = -1;
  std::vector<int16_t> length;
  std::vector<int16_t> angleSecond;
  std::vector<int32_t> index;                    // the filed record index
  std::array<int32_t, kFullTurn> windowBegin{};  // bucket b's window is [windowBegin[b], windowEnd[b])
  std::array<int32_t, kFullTurn> windowEnd{};
};

// The records of one template in one role of a pass, filed in 240 buckets by
// their angle at the first minutia: `records` holds bucket 0, then bucket 1,
// and so on, each in the order its records were made, and bucket k is
// records[bucketStart[k] .. bucketStart[k + 1]).
struct FiledPairs {
  std::vector<PairRecord> records;
  std::array<int32_t, kFullTurn + 1> bucketStart{};
  int32_t longestLength = 0;  // as first template: longest kept pair length + 1 (0 when none)
  int32_t centreX = 5000;     // as second template: the minutiae's centre
  int32_t centreY = 5000;
  CandidateLayout layout;  // as second template: the screen's windows for pairAngleTolerance
};

// Scratch that preparing a template uses and leaves behind.
struct PrepareScratch {
  std::vector<int32_t> order;
  std::vector<int32_t> lengthHistogram;
  std::vector<PairRecord> filing;
};

// A template ready for matching: its minutiae, its pairs of usable length
// (found once) and, made on first use, its records as the first template of
// a pass and as the second for each length limit asked.
// Nothing here changes while a pass runs.
class PreparedTemplate {
 public:
  // Takes the minutiae of `features` and forgets everything prepared before.
  void Reset(const ParsedFeatures& features);

  const MatchMinutiae& minutiae() const { return minutiae_; }

  // The records as first template: pairs of length pairLengthMin up to below
  // pairLengthMax, at most firstPairLimit / 2 of them (the shortest), each in
  // both directions.
  const FiledPairs& AsFirst(const AlgoContext& context, PrepareScratch& scratch);

  // The records as second template: pairs longer than pairLengthMin and
  // shorter than `length_limit`, one direction, at most secondPairLimit
  // records; the minutiae's centre and the screen's layout.
  const FiledPairs& AsSecond(const AlgoContext& context, int32_t length_limit, PrepareScratch& scratch);

 private:
  struct FoundPair {
    int32_t length;
    int32_t first;
    int32_t second;
  };

  // Pairs j < k (j outer, k inner, in list order) with IntSqrt2 length from
  // `shortest` up to below `longest`.
  void FindPairs(int32_t shortest, int32_t longest, std::vector<FoundPair>& out) const;
  const std::vector<FoundPair>& Pairs(const AlgoContext& context);
  PairRecord Forward(const FoundPair& pair) const;

  MatchMinutiae minutiae_;
  bool pairs_found_ = false;
  std::vector<FoundPair> pairs_;        // lengths pairLengthMin .. pairLengthMax - 1, in the order found
  std::vector<FoundPair> other_pairs_;  // a second role's pairs outside that range
  bool first_ready_ = false;
  FiledPairs first_;
  struct Second {
    int32_t lengthLimit = 0;
    FiledPairs pairs;
  };
  std::array<Second, 4> seconds_;  // the first seconds_used_ hold records
  size_t seconds_used_ = 0;
  size_t next_second_ = 0;  // the slot to reuse next once all are in use
};

// The prepared templates of the templates matched more than once lately,
// keyed by their bytes, so that matching one probe against many templates
// prepares the probe once. A template met for the first time is prepared in
// a working slot of its role (first or second argument of the match), whose
// memory stays warm however many templates pass through; met again while it
// is still there or in the other slot, it moves into the kept set, which
// holds kCapacity and makes room by dropping the template used longest ago.
// Templates prepared under other pair parameters are dropped. It belongs to
// one context's workspace, whose calls never overlap.
class TemplateCache {
 public:
  static constexpr size_t kCapacity = 16;
  // Only what the feature codec reads of a block is compared.
  static constexpr size_t kKeyBytes = kMaxFeatureDataBytes;

  // The prepared template of `bytes` as argument `role` (0 or 1) of a match.
  // It stays valid until the next call with the same role and another
  // template, and through the call for the other role of the same match.
  PreparedTemplate& Get(std::span<const uint8_t> bytes, int32_t role, const AlgoContext& context);

 private:
  struct Entry {
    uint64_t hash = 0;
    uint64_t lastUse = 0;
    std::vector<uint8_t> bytes;
    std::unique_ptr<PreparedTemplate> prepared = std::make_unique<PreparedTemplate>();
    bool Holds(uint64_t h, std::span<const uint8_t> key) const;
  };
  std::vector<Entry> entries_;
  std::array<Entry, 2> working_;
  uint64_t clock_ = 0;
  // pairLengthMin, pairLengthMax, firstPairLimit, secondPairLimit, pairAngleTolerance
  std::array<int32_t, 5> parameters_{};
  std::unique_ptr<ParsedFeatures> parsed_ = std::make_unique<ParsedFeatures>();
};

inline constexpr int32_t kTranslationBins = 2048;

// A translation histogram that knows which bins its votes reached, so that it
// is smoothed and cleared only there.
struct TranslationVotes {
  std::vector<int32_t> bins = std::vector<int32_t>(kTranslationBins, 0);
  int32_t low = kTranslationBins;  // the bins voted for, empty when low > high
  int32_t high = -1;

  void Add(int32_t bin, int32_t weight) {
    bins[static_cast<size_t>(bin)] += weight;
    low = std::min(low, bin);
    high = std::max(high, bin);
  }
  // Empties every bin that votes or their smoothing (five bins round them) touched.
  void Clear() {
    if (low <= high) {
      std::fill(bins.begin() + std::max(low - 5, 0), bins.begin() + std::min(high + 6, kTranslationBins), 0);
    }
    low = kTranslationBins;
    high = -1;
  }
};

struct MatchWorkspace {
  TemplateCache cache;
  PreparedTemplate mergeFirst;  // the merge's templates, not kept between calls
  PreparedTemplate mergeSecond;
  MatchMinutiae aligned;  // the second template's minutiae, turned and shifted by the pass
  PrepareScratch prepare;
  std::vector<MatchEntry> matches;
  std::vector<int32_t> keptMatches;
  TranslationVotes translationX;
  TranslationVotes translationY;
  std::vector<int32_t> smoothing;
  std::bitset<kMaxMinutiae * kMaxMinutiae> listedPairs;  // (first, second) minutiae already in the result
  std::array<int32_t, kFullTurn> rotationHistogram{};
  std::array<uint8_t, kFullTurn> rotationMask{};
  GroupScratch groups;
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

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_MATCH_WORKSPACE_H_
