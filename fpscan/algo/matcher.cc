/*
 * Scores how well two templates match, in passes that each try one template as the first and the
 * other as the second. MatchFeatures checks its arguments, fetches both prepared templates from
 * the workspace's cache and runs MatchCore, a second time with the roles swapped when the score
 * falls in the rematch range. MatchCore hands its results on through the workspace: MatchPairs
 * fills the match list and rotation histogram, the turned matches fill the translation histograms,
 * and the matches that survive the shift give the final sum. Every pass overwrites that scratch,
 * so two passes cannot share a workspace at once, and SetRotationMask must run before MatchCore.
 */
#include "fpscan/algo/matcher.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fpscan/algo/divider.h"
#include "fpscan/algo/fixed_point.h"
#include "fpscan/algo/match_groups.h"

namespace qz::fpalgo {
namespace {

// The bin of a shift of 0: shifts from -1023 to 1023 land in bins 1 to 2047.
constexpr int32_t kTranslationCentre = 1024;

// C++ division truncates towards zero, so a quotient with a remainder and operands of unlike sign
// is lowered by one: -3 / 2 gives -1, and this returns -2. BestRotation needs it because its
// positions can be negative.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Needs a positive divisor. Negative values are rounded as their mirror image, so 25000 / 10000
// gives 3 and -25000 / 10000 gives -3, and turning a point introduces no bias to one side.
int64_t RoundHalfAway(int64_t value, int64_t divisor) {
  return value >= 0 ? (value + divisor / 2) / divisor : -((-value + divisor / 2) / divisor);
}

// Above the limit the sum is divided by the record count, so that large templates don't score
// higher merely by having more pairs; at or below it the sum is just doubled. With a limit of 0 or
// more, a template without records never reaches the division.
int64_t NormalisedSum(int64_t raw_sum, int32_t first_record_count, const AlgoContext& context) {
  if (first_record_count > context.countNormaliseLimit) {
    return raw_sum * context.countNormaliseScale / first_record_count;
  }
  return 2 * raw_sum;
}

// The line is worked out in thousandths and 500 rounds it: 1499 gives 1 and 1500 gives 2. The
// clamp turns negative results into 0 and keeps the cast from overflowing.
int32_t ScoreFromNormalised(int64_t normalised, const AlgoContext& context) {
  const int64_t score = (normalised * context.scoreSlope + context.scoreOffset + 500) / 1000;
  return static_cast<int32_t>(std::clamp<int64_t>(score, 0, INT32_MAX));
}

bool HasExtra(const MatchMinutiae& m, int32_t i) { return m.extra[i] != -1; }

// Falls by one for each unit the two values differ and stops at 0: with pairWeightB 10, values 3
// and 7 agree by 6. The floor matters because two negative agreements would multiply to a positive
// weight.
int32_t ExtraAgreement(const AlgoContext& context, int32_t e1, int32_t e2) {
  return std::max(0, context.pairWeightB - std::abs(e1 - e2));
}

// s * e1 * e2 / pairWeightDivisorB. With a positive divisor and products
// below 2^31 (similarities are at most the base, agreements at most
// pairWeightB), a precomputed divider gives the same quotient, and a
// similarity of 0 or less stays there.
class ExtraWeighting {
 public:
  // The largest product Weigh can meet is the base similarity times the full agreement twice. Only
  // if that stays below the divider's limit, and the divisor is positive, is the precomputed
  // divider used; otherwise Weigh falls back to plain division.
  ExtraWeighting(const AlgoContext& context, int32_t base_similarity) : divisor_(context.pairWeightDivisorB) {
    const int64_t agreement = std::max(0, context.pairWeightB);
    exact_ = divisor_ > 0 && int64_t{std::max(base_similarity, 0)} * agreement * agreement < Divider::kNumeratorLimit;
    if (exact_) divider_ = Divider(static_cast<uint32_t>(divisor_));
  }

  // True means that weighting cannot make a similarity of 0 or less positive, so the caller may
  // drop such a pair unweighted. With a negative divisor that would not hold.
  bool KeepsSign() const { return exact_; }

  // The test for s > 0 comes before the cast because a negative product would become a huge
  // unsigned number.
  int32_t Weigh(int32_t s, int32_t e1, int32_t e2) const {
    if (exact_ && s > 0) return static_cast<int32_t>(divider_(static_cast<uint32_t>(s * e1 * e2)));
    return s * e1 * e2 / divisor_;
  }

 private:
  int32_t divisor_;
  bool exact_ = false;
  Divider divider_;
};

// Eight 16-bit lanes; the compiler maps them onto the target's vector unit.
using Lanes = int16_t __attribute__((vector_size(16)));
// The screen loads this many candidates even at the end of a window, so it must not exceed
// kScreenLanes, by which the layouts are padded.
constexpr int32_t kLanes = 8;

// The same lanes read as unsigned, whose arithmetic wraps.
using UnsignedLanes = uint16_t __attribute__((vector_size(16)));

// A window can start at any index, so the address need not be a multiple of 16 bytes; memcpy makes
// the unaligned load valid.
UnsignedLanes LoadUnsignedLanes(const int16_t* from) {
  UnsignedLanes lanes;
  std::memcpy(&lanes, from, sizeof lanes);
  return lanes;
}

// Bit j set when lane j is set (lanes hold 0 or -1).
uint32_t LaneBits(Lanes lanes) {
#if defined(__SSE2__)
  // Packing narrows each lane to one byte that is still 0 or -1, and the zero operand fills the
  // upper eight bytes, so movemask yields one bit per lane and bits 8 to 15 stay clear.
  const __m128i packed = _mm_packs_epi16(reinterpret_cast<__m128i>(lanes), _mm_setzero_si128());
  return static_cast<uint32_t>(_mm_movemask_epi8(packed));
#else
  uint32_t bits = 0;
  for (int32_t j = 0; j < kLanes; ++j) bits |= (lanes[j] != 0 ? 1u : 0u) << j;
  return bits;
#endif
}

// The screen's two tests as ranges of unsigned 16-bit differences: a length
// agrees when length - (a's length - (L - 1)) lies below 2L - 1, a second
// angle when angle - (a's angle - (T - 1)), taken round the turn, lies below
// 2T - 1. Lengths are at most 8193 and angles 0..239, so no difference wraps
// into a range: tolerances beyond every difference are held to what still
// lets everything through.
struct ScreenRanges {
  // With L = 5 the reach is 4 and the span 9: for a length of 100 the range starts at 96, so 96 to
  // 104 give differences 0 to 8 and pass, while 95 wraps to 65535 and fails. One unsigned
  // comparison thus tests both ends.
  ScreenRanges(int32_t length_tolerance, int32_t angle_tolerance)
      : length_reach(std::min(length_tolerance, kSqrtOverflow + 1) - 1),
        length_span(static_cast<uint16_t>(2 * length_reach + 1)),
        angle_reach(std::min(angle_tolerance - 1, kHalfTurn)),
        angle_span(static_cast<uint16_t>(std::min(2 * angle_reach + 1, kFullTurn))) {}
  int32_t length_reach;
  uint16_t length_span;
  int32_t angle_reach;
  uint16_t angle_span;
};

// Step 1: every first-template record against the second-template records of
// the neighbouring angle buckets. Returns the raw sum of each record's best.
// Candidates from buckets whose angle differs by the tolerance or more would
// fail the first-angle test, so the window leaves them out and every record
// in it passes that test; the screen checks length and second angle eight
// candidates at a time, and the few that agree are scored in window order.
int64_t MatchPairs(const MatchMinutiae& fa, const FiledPairs& a_block, const MatchMinutiae& fb,
                   const FiledPairs& b_block, const AlgoContext& context, MatchWorkspace& ws) {
  const int32_t length_tolerance = context.pairLengthTolerance;
  const int32_t angle_tolerance = context.pairAngleTolerance;
  // Six tenths of the two tolerances together, rounded down: tolerances 10 and 5 give 9. The root
  // of the squared differences is taken off this, so a pair can pass the screen and still score 0
  // or less.
  const int32_t base_similarity = (length_tolerance + angle_tolerance) * 600 / 1000;
  // Both are emptied before the early return below, because MatchCore goes on to read them even
  // when no pair can agree.
  ws.rotationHistogram.fill(0);
  ws.matches.clear();
  // No pair agrees without a positive tolerance.
  if (angle_tolerance < 1 || length_tolerance < 1) return 0;
  const CandidateLayout& c = b_block.layout;
  const ScreenRanges ranges(length_tolerance, angle_tolerance);
  const ExtraWeighting weighting(context, base_similarity);
  // Every pair that passes the screen has dl < L and both angle differences
  // below T: with L^2 + 2 T^2 small enough, its IntSqrt3 is a table entry.
  const bool small_roots =
      int64_t{length_tolerance} * length_tolerance + 2 * int64_t{angle_tolerance} * angle_tolerance <
      fixed_point_detail::kTabledSums;

  int64_t raw_sum = 0;
  for (int32_t bucket = 0; bucket < kFullTurn; ++bucket) {
    const int32_t a_begin = a_block.bucketStart[bucket], a_end = a_block.bucketStart[bucket + 1];
    // The bucket number is the first angle of all its records, so one window serves them all.
    const int32_t begin = c.windowBegin[bucket], end = c.windowEnd[bucket];
    for (int32_t a_index = a_begin; a_index < a_end; ++a_index) {
      const PairRecord& a = a_block.records[a_index];
      const bool a_extra = HasExtra(fa, a.first) && HasExtra(fa, a.second);
      int32_t best = 0;
      auto score = [&](int32_t q_index) {
        const PairRecord& q = b_block.records[q_index];
        const int32_t dl = std::abs(a.length - q.length);
        const int32_t d1 = DirectionDifference(a.angleFirst, q.angleFirst);
        const int32_t d2 = DirectionDifference(a.angleSecond, q.angleSecond);
        const int32_t squares = dl * dl + d1 * d1 + d2 * d2;
        // The table is indexed without a bounds check, which is valid only when small_roots has
        // shown that no screened pair's sum can reach its end.
        int32_t s =
            base_similarity - (small_roots ? fixed_point_detail::kSmallOddRoots[squares] : IntSqrt3(dl, d1, d2));
        if (context.secondWeighting != 0 && a_extra && HasExtra(fb, q.first) && HasExtra(fb, q.second)) {
          // Without the sign guarantee the weighting has to run first, since it may change which
          // side of 0 the similarity is on.
          if (s <= 0 && weighting.KeepsSign()) return;
          s = weighting.Weigh(s, ExtraAgreement(context, fa.extra[a.first], fb.extra[q.first]),
                              ExtraAgreement(context, fa.extra[a.second], fb.extra[q.second]));
        }
        if (s <= 0) return;
        // A full list drops the entry, but its votes and its claim to be the record's best still
        // count. Entries are appended by rising a_index, so those of one first record lie
        // together, which MatchCore relies on.
        if (ws.matches.size() < kMatchListCap) ws.matches.push_back({s, q_index, a_index});
        // Each of the two minutiae votes for the turn that brings the second template's direction
        // onto the first's: directions 10 and 230 differ by -220, which is a turn of 20.
        ws.rotationHistogram[WrapDirection(fa.direction[a.first] - fb.direction[q.first])] += s;
        ws.rotationHistogram[WrapDirection(fa.direction[a.second] - fb.direction[q.second])] += s;
        best = std::max(best, s);
      };
      const auto length_low = static_cast<uint16_t>(a.length - ranges.length_reach);
      // When the span covers the full turn the range starts at 0, so that every angle from 0 to
      // 239 passes whatever this record's angle is.
      const auto angle_low =
          static_cast<uint16_t>(ranges.angle_span == kFullTurn ? 0 : WrapDirection(a.angleSecond - ranges.angle_reach));
      for (int32_t i = begin; i < end; i += kLanes) {
        const Lanes length_agrees = (LoadUnsignedLanes(&c.length[i]) - length_low) < ranges.length_span;
        const UnsignedLanes from_low = LoadUnsignedLanes(&c.angleSecond[i]) - angle_low;
        // The second test catches ranges that run past 239. With T = 4 and an angle of 2 the range
        // starts at 239 with span 7: candidate 5 gives -234, which wraps and fails the first test,
        // but adding 240 gives 6 and passes; candidate 6 gives 7 and fails both.
        const Lanes angle_agrees = (from_low < ranges.angle_span) | ((from_low + kFullTurn) < ranges.angle_span);
        uint32_t bits = LaneBits(length_agrees & angle_agrees);
        // Lanes past the window's end hold records of other buckets or padding, so their bits are
        // cleared: with 3 candidates left the mask is binary 111.
        if (end - i < kLanes) bits &= (1u << (end - i)) - 1;
        for (; bits != 0; bits &= bits - 1) score(c.index[i + std::countr_zero(bits)]);
      }
      // Only the best partner counts, so a record with many lookalikes adds no more than one with
      // a single good match.
      raw_sum += best;
    }
  }
  return raw_sum;
}

// The two minutiae must ask for nearly the same shift on both axes, or the match casts no vote.
// Their mean is voted for: shifts 30 and 33 give 31, which is bin 1055. Requiring every shift to
// be under 1024 in size keeps the bin inside the histogram, which Add does not check.
void TranslationVote(const MatchMinutiae& fa, const MatchMinutiae& fb, const PairRecord& a, const PairRecord& q,
                     int32_t weight, int32_t tolerance, MatchWorkspace& ws) {
  const int32_t dx1 = fa.x[a.first] - fb.x[q.first];
  const int32_t dy1 = fa.y[a.first] - fb.y[q.first];
  const int32_t dx2 = fa.x[a.second] - fb.x[q.second];
  const int32_t dy2 = fa.y[a.second] - fb.y[q.second];
  if (std::abs(dx1 - dx2) >= tolerance || std::abs(dy1 - dy2) >= tolerance) return;
  for (int32_t d : {dx1, dy1, dx2, dy2}) {
    if (std::abs(d) >= kTranslationCentre) return;
  }
  ws.translationX.Add((dx1 + dx2) / 2 + kTranslationCentre, weight);
  ws.translationY.Add((dy1 + dy2) / 2 + kTranslationCentre, weight);
}

// Meaningful only once the second template's minutiae have been turned and shifted; both ends of
// the pair must then coincide within the tolerance on each axis.
bool PairConsistent(const MatchMinutiae& fa, const MatchMinutiae& fb, const PairRecord& a, const PairRecord& q,
                    int32_t tolerance) {
  auto close = [&](int32_t i, int32_t j) {
    return std::abs(fa.x[i] - fb.x[j]) < tolerance && std::abs(fa.y[i] - fb.y[j]) < tolerance;
  };
  return close(a.first, q.first) && close(a.second, q.second);
}

// Many matches share the same minutiae, so the bit set keeps each (first, second) combination from
// being listed twice. One minutia may still appear with different partners. Combinations beyond
// the list's capacity are dropped.
void ListPair(MatchResult& result, std::bitset<kMaxMinutiae * kMaxMinutiae>& listed, int32_t first, int32_t second) {
  if (result.pairCount >= kMaxMatchedPairs || listed[first * kMaxMinutiae + second]) return;
  listed[first * kMaxMinutiae + second] = true;
  result.firstIndex[result.pairCount] = static_cast<int16_t>(first);
  result.secondIndex[result.pairCount] = static_cast<int16_t>(second);
  ++result.pairCount;
}

// A score equal to the level passes. On rejection the intermediate score is left in the result
// while MatchCore itself returns 0.
bool Rejected(int32_t score, int32_t reject_level, MatchResult* result) {
  if (score >= reject_level) return false;
  if (result != nullptr) result->score = score;
  return true;
}

}  // namespace

int32_t ScoreFromRawSum(int64_t raw_sum, int32_t first_record_count, const AlgoContext& context) {
  return ScoreFromNormalised(NormalisedSum(raw_sum, first_record_count, context), context);
}

// A window of 10 allows turns 0 to 9 and 230 to 239; 0 allows none, and half a turn allows all.
void SetRotationMask(const AlgoContext& context, MatchWorkspace& workspace) {
  const int32_t allowed = std::clamp(context.rotationWindow, 0, kHalfTurn);
  for (int32_t k = 0; k < kFullTurn; ++k) {
    workspace.rotationMask[k] = (k < allowed || k >= kFullTurn - allowed) ? 1 : 0;
  }
}

int32_t BestRotation(std::span<int32_t, kFullTurn> histogram, std::span<const uint8_t, kFullTurn> mask) {
  // The histogram with four bins of each end repeated round the other.
  std::array<int32_t, kFullTurn + 8> circular;
  // The sums below overwrite the histogram, so they must read from this copy; the repeated ends
  // let the bins near 0 and 239 add their neighbours across the wrap.
  std::copy(histogram.end() - 4, histogram.end(), circular.begin());
  std::copy(histogram.begin(), histogram.end(), circular.begin() + 4);
  std::copy(histogram.begin(), histogram.begin() + 4, circular.end() - 4);
  for (int32_t k = 0; k < kFullTurn; ++k) {
    int32_t sum = 0;
    for (int32_t i = 0; i <= 8; ++i) sum += circular[k + i];
    histogram[k] = sum;
  }
  int32_t peak = 0, peak_value = 0;
  for (int32_t k = 0; k < kFullTurn; ++k) {
    // The strict comparison keeps the lowest of equal peaks, and the peak stays 0 when no allowed
    // bin holds anything.
    if (mask[k] && histogram[k] > peak_value) {
      peak = k;
      peak_value = histogram[k];
    }
  }
  int64_t weight_sum = 0, position_sum = 0;
  // Positions are left unwrapped while averaging, so that bin 238 counts as -2 beside a peak at 0;
  // averaging 238 with 2 would otherwise point to the opposite side.
  for (int32_t position = peak - 10; position <= peak + 10; ++position) {
    const int32_t value = histogram[ModDirection(position)];
    if (value > peak_value / 2 && value > 20) {
      weight_sum += value - peak_value / 2;
      position_sum += int64_t{position} * (value - peak_value / 2);
    }
  }
  // With no bin above both limits the start of the searched range is returned, so an empty
  // histogram gives 230.
  if (weight_sum == 0) return ModDirection(peak - 10);
  // Adding half the weight before the floor division rounds to the nearest position, also below
  // zero: a mean of -1.5 gives -1.
  return ModDirection(static_cast<int32_t>(FloorDiv(2 * position_sum + weight_sum, 2 * weight_sum)));
}

// The rotation indexes the tables directly and must lie in 0..239. The table values are scaled by
// 10000, which the division removes. Both offsets are taken before x is overwritten, as each new
// coordinate needs both old ones.
void RotateMinutiae(MatchMinutiae& m, int32_t centre_x, int32_t centre_y, int32_t rotation) {
  const int64_t c = CosTable()[rotation], s = SinTable()[rotation];
  for (int32_t i = 0; i < m.count; ++i) {
    const int64_t ex = m.x[i] - centre_x, ey = m.y[i] - centre_y;
    m.x[i] = centre_x + static_cast<int32_t>(RoundHalfAway(ex * c - ey * s, 10000));
    m.y[i] = centre_y + static_cast<int32_t>(RoundHalfAway(ey * c + ex * s, 10000));
    m.direction[i] = WrapDirection(m.direction[i] + rotation);
  }
}

// Scratch must be at least as long as the histogram, since it is indexed by bin. A lone vote of 7
// in bin 1055 fills smoothed bins 1051 to 1060 with 7 each; the peak is 1051, the mean of those
// bins 1055.5 is cut to 1055, and the shift is 31.
int32_t BestTranslation(TranslationVotes& votes, std::span<int32_t> scratch) {
  std::vector<int32_t>& histogram = votes.bins;
  const int32_t bins = static_cast<int32_t>(histogram.size());
  // Bin k of the smoothed histogram is the sum of bins k - 5 .. k + 4 for
  // k = 5 .. bins - 6, else 0: with no vote outside low .. high, only
  // k = low - 4 .. high + 5 can hold anything, and the first largest bin is
  // found while smoothing them (bin 0 when all are 0).
  const int32_t first = std::max(votes.low - 4, 5), last = std::min(votes.high + 5, bins - 6);
  int32_t peak = 0, peak_value = 0;
  if (first <= last) {
    int32_t window = 0;  // bins k - 5 .. k + 4
    // Loads the nine bins before the first step; each step then adds the bin entering at k + 4 and
    // removes the one leaving at k - 5, so the cost does not depend on the window's width.
    for (int32_t i = first - 5; i < first + 4; ++i) window += histogram[i];
    for (int32_t k = first; k <= last; ++k) {
      window += histogram[k + 4];
      scratch[k] = window;
      if (window > peak_value) {
        peak = k;
        peak_value = window;
      }
      window -= histogram[k - 5];
    }
  }
  // The histogram becomes the smoothed one, 0 outside first .. last.
  if (votes.low <= votes.high) {
    // The raw votes have to go first, as the smoothed run need not cover all of them near the
    // histogram's ends.
    std::fill(histogram.begin() + std::max(votes.low, 0), histogram.begin() + std::min(votes.high + 1, bins), 0);
  }
  if (first <= last) std::copy(scratch.begin() + first, scratch.begin() + last + 1, histogram.begin() + first);
  int64_t weight_sum = 0, position_sum = 0;
  for (int32_t k = std::max(peak - 10, 0); k < std::min(peak + 10, bins - 1); ++k) {
    if (histogram[k] > 2 * peak_value / 3) {
      weight_sum += histogram[k];
      position_sum += int64_t{k} * histogram[k];
    }
  }
  // Without votes there is nothing to average, and the template is left where it is.
  if (weight_sum == 0) return 0;
  return static_cast<int32_t>(position_sum / weight_sum) - kTranslationCentre;
}

int32_t MatchCore(PreparedTemplate& first, PreparedTemplate& second, int32_t reject_level, MatchResult* result,
                  const AlgoContext& context, MatchWorkspace& ws) {
  const int32_t tolerance = context.pairLengthTolerance;
  const MatchMinutiae& fa = first.minutiae();
  const FiledPairs& a_pairs = first.AsFirst(context, ws.prepare);
  // The first template's records must be made first: their longest length plus one is the limit
  // here, so the second template's pairs that are longer still are not filed.
  const FiledPairs& b_pairs = second.AsSecond(context, a_pairs.longestLength, ws.prepare);
  MatchMinutiae& fb = ws.aligned;
  // The pass turns and shifts this copy; the prepared template must stay unchanged for the swapped
  // pass and for later matches.
  fb = second.minutiae();
  const int32_t first_records = static_cast<int32_t>(a_pairs.records.size());
  const int64_t pair_sum = MatchPairs(fa, a_pairs, fb, b_pairs, context, ws);
  if (Rejected(ScoreFromRawSum(pair_sum, first_records, context), reject_level, result)) return 0;

  const int32_t rotation = BestRotation(ws.rotationHistogram, ws.rotationMask);
  RotateMinutiae(fb, b_pairs.centreX, b_pairs.centreY, rotation);
  if (result != nullptr) result->rotation = rotation;

  // The records' line orientations turn with the template.
  ws.translationX.Clear();
  // Cleared at the start rather than the end, because an earlier pass may have left its smoothed
  // histogram behind.
  ws.translationY.Clear();
  ws.keptMatches.clear();
  int64_t vote_sum = 0;
  int32_t run_record = -1, run_best = 0;
  for (size_t i = 0; i < ws.matches.size(); ++i) {
    const MatchEntry& e = ws.matches[i];
    const PairRecord& a = a_pairs.records[e.firstRecord];
    const PairRecord& q = b_pairs.records[e.secondRecord];
    // A turn changes the line's orientation but none of the values MatchPairs compared, so only
    // now can matches that disagree with the chosen rotation be dropped.
    if (OrientationDifference(a.orientation, ModOrientation(q.orientation + rotation)) >= context.pairAngleTolerance) {
      continue;
    }
    TranslationVote(fa, fb, a, q, e.weight, tolerance, ws);
    ws.keptMatches.push_back(static_cast<int32_t>(i));
    // Adds up each first record's best surviving weight, relying on its entries being adjacent:
    // weights 5 and 8 for one record, then 4 for the next, give 12. The last run is added after
    // the loop.
    if (e.firstRecord == run_record) {
      run_best = std::max(run_best, e.weight);
    } else {
      vote_sum += run_best;
      run_record = e.firstRecord;
      run_best = e.weight;
    }
  }
  vote_sum += run_best;
  if (Rejected(ScoreFromRawSum(vote_sum, first_records, context), reject_level, result)) return 0;

  const int32_t dx = BestTranslation(ws.translationX, ws.smoothing);
  const int32_t dy = BestTranslation(ws.translationY, ws.smoothing);
  for (int32_t i = 0; i < fb.count; ++i) {
    fb.x[i] += dx;
    fb.y[i] += dy;
  }
  const bool list_pairs = result != nullptr && result->size == kMatchResultFullSize;
  if (result != nullptr) {
    result->dx = dx;
    result->dy = dy;
    if (list_pairs) result->pairCount = 0;
  }

  auto& staying = ws.keptMatches;
  size_t kept = 0;
  if (list_pairs) ws.listedPairs.reset();
  for (int32_t index : staying) {
    const MatchEntry& e = ws.matches[index];
    const PairRecord& a = a_pairs.records[e.firstRecord];
    const PairRecord& q = b_pairs.records[e.secondRecord];
    if (!PairConsistent(fa, fb, a, q, tolerance)) continue;
    // The list is compacted in place: the write position never passes the read position, and the
    // order of the matches is kept.
    staying[kept++] = index;
    if (list_pairs) {
      ListPair(*result, ws.listedPairs, a.first, q.first);
      ListPair(*result, ws.listedPairs, a.second, q.second);
    }
  }
  staying.resize(kept);

  int64_t group_sum = 0;
  if (context.groupMatches != 0) {
    group_sum =
        GroupedRawSum(ws.matches, staying, first_records, static_cast<int32_t>(b_pairs.records.size()), ws.groups);
  } else {
    // Unlike the two earlier sums, this one counts every surviving match, not just the best of
    // each first record.
    for (int32_t index : staying) group_sum += ws.matches[index].weight;
  }
  int64_t normalised = NormalisedSum(group_sum, first_records, context);
  if (context.densityWeighting != 0) {
    // A density difference under 15 costs nothing: 14 gives 241, which is raised to 255, while 15
    // gives 240 and scales the sum by 240 / 255.
    int32_t weight = 255 - std::abs(fa.density - fb.density);
    if (weight > 240) weight = 255;
    normalised = normalised * weight / 255;
  }
  return ScoreFromNormalised(normalised, context);
}

int32_t MatchFeatures(std::span<const uint8_t> template1, std::span<const uint8_t> template2, MatchResult* result,
                      AlgoContext* context) {
  if (context == nullptr) return kAlgoMatchNoContext;
  if (template1.data() == nullptr || template2.data() == nullptr) return kAlgoMissingArgument;
  MatchWorkspace* ws = EnsureMatchWorkspace(*context);
  if (ws == nullptr) return kAlgoNoWorkspace;
  if (result != nullptr) {
    if (result->size != kMatchResultShortSize && result->size != kMatchResultFullSize) return kAlgoBadResultSize;
    // Cleared before any work, so that a pass that stops early does not leave values from the
    // caller's previous match.
    result->score = result->rotation = result->dx = result->dy = 0;
    if (result->size == kMatchResultFullSize) result->pairCount = 0;
  }
  try {
    SetRotationMask(*context, *ws);
    // Both references are used by both passes, so no other template may be fetched from the cache
    // in between.
    PreparedTemplate& one = ws->cache.Get(template1, 0, *context);
    PreparedTemplate& two = ws->cache.Get(template2, 1, *context);
    int32_t score = MatchCore(one, two, context->earlyRejectLevel, result, *context, *ws);
    if (score >= context->rematchLow && score <= context->rematchHigh) {
      // The swapped pass writes its rotation and shift over the first pass's, and they then
      // describe template1 moved onto template2. The average is cut to a whole number: 100 and 41
      // give 70.
      const int32_t swapped = MatchCore(two, one, context->earlyRejectLevel, result, *context, *ws);
      score = (score + swapped) / 2;
    }
    // Written last, so that it replaces any intermediate score a rejected pass left there.
    if (result != nullptr) result->score = score;
    return kAlgoMatchSucceeded;
  } catch (const std::bad_alloc&) {
    // Preparing templates and growing the lists can run out of memory, which is reported as a
    // status instead of an exception.
    return kAlgoNoWorkspace;
  }
}

// The short result size skips the pair lists, which are not needed for a score. The context is
// tested here because MatchFeatures reports its absence with a different code; all its other
// failures become one status.
int32_t MatchTemplates(std::span<const uint8_t> template1, std::span<const uint8_t> template2, AlgoContext* context) {
  if (context == nullptr) return kAlgoNoContext;
  MatchResult result;
  result.size = kMatchResultShortSize;
  const int32_t status = MatchFeatures(template1, template2, &result, context);
  return status == kAlgoMatchSucceeded ? result.score : kAlgoMatcherDidNotRun;
}

}  // namespace qz::fpalgo
