/*
 * Scores two templates by matching pairs of minutiae, aligning the second template to the first
 * and weighing what still agrees. MatchFeatures parses both, has their pairs filed in buckets by
 * angle and calls MatchCore, which lists matches, turns the second template by the most voted
 * rotation, shifts it by the most voted translation and sums the matches that stay close. Two
 * early scores can end a pass before the later steps. The Workspace carries the match list and
 * histograms between steps, and MatchCore alters its second Block, so that one is a copy.
 */
#include "fpscan/algo/tests/matcher_oracle.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <vector>

#include "fpscan/algo/fixed_point.h"
#include "fpscan/algo/match_groups.h"

namespace qz::fpalgo::oracle {
namespace {

// Bin that stands for no shift. MatchCore votes only for shifts from -1023 to 1023, which land in
// bins 1 to 2047.
constexpr int32_t kTranslationCentre = 1024;

// A halving search over the squares table, not an exact root. The last step of 1 leaves the result
// odd: 2500 passes 48, 56, 52 and 50 and ends at 51, 2401 gives 49, and 0 gives 1.
int32_t TableRoot(int64_t sum) {
  if (sum >= int64_t{8192} * 8192) return kSqrtOverflow;
  const auto& squares = SquaresTable();
  int32_t root = 8192;
  for (int32_t step = 4096; step >= 1; step /= 2) root += sum < squares[root] ? -step : step;
  return root | 1;
}

// Widening first keeps the magnitude of INT32_MIN representable. A value past the table's last
// index becomes kSqrtOverflow, which callers test before they index the table.
int32_t TableMagnitude(int32_t value) {
  const int64_t wide = std::llabs(static_cast<int64_t>(value));
  return wide > kSquaresSize - 1 ? kSqrtOverflow : static_cast<int32_t>(wide);
}

int32_t TableSqrt2(int32_t a, int32_t b) {
  const int32_t ma = TableMagnitude(a), mb = TableMagnitude(b);
  if (ma == kSqrtOverflow || mb == kSqrtOverflow) return kSqrtOverflow;
  return TableRoot(int64_t{SquaresTable()[ma]} + SquaresTable()[mb]);
}

int32_t TableSqrt3(int32_t a, int32_t b, int32_t c) {
  const int32_t ma = TableMagnitude(a), mb = TableMagnitude(b), mc = TableMagnitude(c);
  if (ma == kSqrtOverflow || mb == kSqrtOverflow || mc == kSqrtOverflow) return kSqrtOverflow;
  return TableRoot(int64_t{SquaresTable()[ma]} + SquaresTable()[mb] + SquaresTable()[mc]);
}

// Halving both sides together until they fit the table roughly keeps their ratio. The table gives
// an angle g within a quadrant and the signs place it: dx = -3, dy = 4 gives kHalfTurn - g. Two
// equal points take the last branch.
int32_t Direction(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
  int64_t ax = std::llabs(dx), ay = std::llabs(dy);
  while (ax > kAtanSide - 1 || ay > kAtanSide - 1) ax >>= 1, ay >>= 1;
  const int32_t g = AtanTable()[ay][ax];
  const int32_t result = dx > 0 ? (dy >= 0 ? g : kFullTurn - g) : (dy > 0 ? kHalfTurn - g : kHalfTurn + g);
  return ModDirection(result);
}

// Both angles are relative to the minutiae's own directions, so turning the whole template leaves
// them alone and MatchPairs can compare templates before they are aligned. Only the orientation
// depends on the turn. The second angle looks back from k to j, hence the half turn.
PairRecord Geometry(const ParsedFeatures& f, int32_t j, int32_t k, int32_t length) {
  const int32_t a = Direction(f.minutiaX[j], f.minutiaY[j], f.minutiaX[k], f.minutiaY[k]);
  return PairRecord{length,
                    ModOrientation(a),
                    ModDirection(a - f.minutiaDirection[j]),
                    ModDirection(ModDirection(a + kHalfTurn) - f.minutiaDirection[k]),
                    j,
                    k};
}

// Bucket b ends up in records bucketStart[b] up to, not including, bucketStart[b + 1], with the
// earlier order kept inside it. Angles 5, 2, 5 are filed as 2, 5, 5, with bucketStart[2] = 0,
// bucketStart[5] = 1 and bucketStart[6] = 3.
void FileRecords(Block& block) {
  block.bucketStart.fill(0);
  std::vector<PairRecord> filed;
  for (int32_t bucket = 0; bucket < kFullTurn; ++bucket) {
    block.bucketStart[bucket] = static_cast<int32_t>(filed.size());
    for (const PairRecord& r : block.records) {
      if (r.angleFirst == bucket) filed.push_back(r);
    }
  }
  block.bucketStart[kFullTurn] = static_cast<int32_t>(filed.size());
  block.records = filed;
}

int32_t MinutiaCount(const ParsedFeatures& f) {
  return std::clamp(f.minutiaCount, 0, kMaxMinutiae);
}

// Integer division truncates toward zero, so negatives are rounded as positives and negated: 15000
// over 10000 gives 2 and -15000 gives -2.
int64_t RoundHalfAway(int64_t value, int64_t divisor) {
  return value >= 0 ? (value + divisor / 2) / divisor : -((-value + divisor / 2) / divisor);
}

// Above the limit the sum is scaled by the number of first records, so large templates don't score
// higher just for having more of them. At or below it the sum is simply doubled.
int64_t NormalisedSum(int64_t raw_sum, int32_t first_record_count, const AlgoContext& context) {
  if (first_record_count > context.countNormaliseLimit)
    return raw_sum * context.countNormaliseScale / first_record_count;
  return 2 * raw_sum;
}

int32_t ScoreFromNormalised(int64_t normalised, const AlgoContext& context) {
  return static_cast<int32_t>(
      std::clamp<int64_t>((normalised * context.scoreSlope + context.scoreOffset + 500) / 1000, 0, INT32_MAX));
}

int32_t Score(int64_t raw_sum, int32_t first_record_count, const AlgoContext& context) {
  return ScoreFromNormalised(NormalisedSum(raw_sum, first_record_count, context), context);
}

bool HasExtra(const ParsedFeatures& f, int32_t i) {
  return f.minutiaExtra[i] != -1;
}

// Leaves three things behind: the returned sum, the match list and the rotation votes. The list is
// filled in ascending order of first record, and MatchCore relies on that to find runs of one
// record.
int64_t MatchPairs(const Block& a_block, const Block& b_block, const AlgoContext& context, Workspace& ws) {
  const int32_t L = context.pairLengthTolerance, T = context.pairAngleTolerance;
  const ParsedFeatures& fa = a_block.features;
  const ParsedFeatures& fb = b_block.features;
  ws.rotationHistogram.fill(0);
  ws.matches.clear();
  int64_t raw_sum = 0;
  for (int32_t bucket = 0; bucket < kFullTurn; ++bucket) {
    for (int32_t a_index = a_block.bucketStart[bucket]; a_index < a_block.bucketStart[bucket + 1]; ++a_index) {
      const PairRecord& a = a_block.records[a_index];
      int32_t best = 0;
      // Eighteen buckets are visited, nine below but only eight above, so a difference of exactly
      // 9 is found on one side only. ModDirection wraps the window around the ends.
      for (int32_t k = bucket - 9; k <= bucket + 8; ++k) {
        const int32_t b_bucket = ModDirection(k);
        for (int32_t q_index = b_block.bucketStart[b_bucket]; q_index < b_block.bucketStart[b_bucket + 1]; ++q_index) {
          const PairRecord& q = b_block.records[q_index];
          const int32_t d1 = DirectionDifference(a.angleFirst, q.angleFirst);
          const int32_t dl = std::abs(a.length - q.length);
          const int32_t d2 = DirectionDifference(a.angleSecond, q.angleSecond);
          if (d1 >= T || dl >= L || d2 >= T) continue;
          // Closer records weigh more. With L = T = 10 the ceiling is 12: differences 3, 4 and 0
          // give 12 - 5 = 7, and an identical record gives 11, since TableSqrt3 of zeros is 1.
          int32_t s = (L + T) * 600 / 1000 - TableSqrt3(dl, d1, d2);
          if (context.secondWeighting != 0 && HasExtra(fa, a.first) && HasExtra(fa, a.second) &&
              HasExtra(fb, q.first) && HasExtra(fb, q.second)) {
            const int32_t e1 =
                std::max(0, context.pairWeightB - std::abs(fa.minutiaExtra[a.first] - fb.minutiaExtra[q.first]));
            const int32_t e2 =
                std::max(0, context.pairWeightB - std::abs(fa.minutiaExtra[a.second] - fb.minutiaExtra[q.second]));
            s = s * e1 * e2 / context.pairWeightDivisorB;
          }
          if (s <= 0) continue;
          // A full list stops growing, but later matches still vote for the rotation and count for
          // the best weight.
          if (ws.matches.size() < kMatchListCap) ws.matches.push_back({s, q_index, a_index});
          // Each end votes for the turn that would bring the second template's direction onto the
          // first's.
          ws.rotationHistogram[ModDirection(fa.minutiaDirection[a.first] - fb.minutiaDirection[q.first])] += s;
          ws.rotationHistogram[ModDirection(fa.minutiaDirection[a.second] - fb.minutiaDirection[q.second])] += s;
          best = std::max(best, s);
        }
      }
      // Only the best partner counts, so a record with many lookalikes doesn't inflate the sum.
      raw_sum += best;
    }
  }
  return raw_sum;
}

// Smooths the votes over nine circular bins, finds the peak among the allowed rotations and
// refines it by a weighted mean. A lone vote of 30 at bin 50 fills bins 46 to 54, the peak is the
// first of them, 46, and the mean returns 50.
int32_t Rotation(std::array<int32_t, kFullTurn>& histogram, const std::array<uint8_t, kFullTurn>& mask) {
  std::array<int32_t, kFullTurn> smoothed{};
  for (int32_t k = 0; k < kFullTurn; ++k) {
    for (int32_t i = -4; i <= 4; ++i) smoothed[k] += histogram[ModDirection(k + i)];
  }
  histogram = smoothed;
  int32_t peak = 0, peak_value = 0;
  for (int32_t k = 0; k < kFullTurn; ++k) {
    if (mask[k] && histogram[k] > peak_value) peak = k, peak_value = histogram[k];
  }
  int64_t weight_sum = 0, position_sum = 0;
  // Positions are left unwrapped so that a peak near 0 averages bins on both sides of it properly.
  // The mask limits the peak, not the bins averaged here.
  for (int32_t position = peak - 10; position <= peak + 10; ++position) {
    const int32_t value = histogram[ModDirection(position)];
    if (value > peak_value / 2 && value > 20) {
      weight_sum += value - peak_value / 2;
      position_sum += int64_t{position} * (value - peak_value / 2);
    }
  }
  if (weight_sum == 0) return ModDirection(peak - 10);
  const int64_t twice = 2 * position_sum + weight_sum, divisor = 2 * weight_sum;
  // Rounds to nearest by flooring mean + 1/2. The correction is for negative means, where division
  // truncates upward: -1.75 becomes -2, not -1.
  const int64_t mean = twice / divisor - ((twice % divisor != 0 && twice < 0) ? 1 : 0);
  return ModDirection(static_cast<int32_t>(mean));
}

// Needs the centre set by PrepareSecondTemplate. Lengths and relative angles survive a turn, so of
// the record fields only the orientation is updated, and the buckets stay valid.
void Turn(Block& block, int32_t rotation) {
  const int64_t c = CosTable()[rotation], s = SinTable()[rotation];
  ParsedFeatures& f = block.features;
  for (int32_t i = 0; i < MinutiaCount(f); ++i) {
    // Both offsets are taken before either coordinate is overwritten, because each new coordinate
    // needs both.
    const int64_t ex = f.minutiaX[i] - block.centreX, ey = f.minutiaY[i] - block.centreY;
    f.minutiaX[i] = block.centreX + static_cast<int32_t>(RoundHalfAway(ex * c - ey * s, 10000));
    f.minutiaY[i] = block.centreY + static_cast<int32_t>(RoundHalfAway(ey * c + ex * s, 10000));
    f.minutiaDirection[i] = ModDirection(f.minutiaDirection[i] + rotation);
  }
  for (auto& record : block.records) record.orientation = ModOrientation(record.orientation + rotation);
}

// Smooths over ten bins, k - 5 to k + 4, and averages the bins above two thirds of the peak. A
// lone vote at bin 1034 fills 1030 to 1039, whose mean 1034.5 truncates to 1034, a shift of 10.
// Without votes the shift is 0.
int32_t Translation(std::vector<int32_t>& histogram) {
  const int32_t bins = static_cast<int32_t>(histogram.size());
  std::vector<int32_t> smoothed(histogram.size(), 0);
  for (int32_t k = 5; k < bins - 5; ++k) {
    for (int32_t i = k - 5; i <= k + 4; ++i) smoothed[k] += histogram[i];
  }
  histogram = smoothed;
  int32_t peak = 0, peak_value = histogram[0];
  for (int32_t k = 1; k < bins; ++k) {
    if (histogram[k] > peak_value) peak = k, peak_value = histogram[k];
  }
  int64_t weight_sum = 0, position_sum = 0;
  for (int32_t k = std::max(peak - 10, 0); k < std::min(peak + 10, bins - 1); ++k) {
    if (histogram[k] > 2 * peak_value / 3) weight_sum += histogram[k], position_sum += int64_t{k} * histogram[k];
  }
  return weight_sum == 0 ? 0 : static_cast<int32_t>(position_sum / weight_sum) - kTranslationCentre;
}

bool Rejected(int32_t score, int32_t reject_level, MatchResult* result) {
  if (score >= reject_level) return false;
  if (result != nullptr) result->score = score;
  return true;
}

}  // namespace

// Files each kept pair in both directions, while PrepareSecondTemplate files one, so a pair can
// match whichever of its minutiae comes first in the second template.
void PrepareFirstTemplate(const AlgoContext& context, Block& block) {
  block.records.clear();
  block.longestLength = 0;
  const ParsedFeatures& f = block.features;
  const int32_t n = MinutiaCount(f);
  std::vector<std::array<int32_t, 3>> found;
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t k = j + 1; k < n; ++k) {
      const int32_t c = TableSqrt2(f.minutiaX[k] - f.minutiaX[j], f.minutiaY[k] - f.minutiaY[j]);
      if (c >= context.pairLengthMin && c < context.pairLengthMax) found.push_back({c, j, k});
    }
  }
  // Half the record limit, because each pair becomes two records.
  const size_t keep = static_cast<size_t>(std::max(0, context.firstPairLimit / 2));
  std::vector<std::array<int32_t, 3>> kept;
  if (found.size() < keep) {
    kept = found;
  } else {
    // Shortest first, equal lengths in reverse order found.
    for (size_t i = found.size(); i-- > 0;) kept.push_back(found[i]);
    std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
    kept.resize(keep);
  }
  for (const auto& [c, j, k] : kept) {
    block.records.push_back(Geometry(f, j, k, c));
    block.records.push_back(Geometry(f, k, j, c));
    // One more than the longest kept pair, as the second template's limit is exclusive. With no
    // pairs it stays 0 and the second template gets no records.
    block.longestLength = std::max(block.longestLength, c + 1);
  }
  FileRecords(block);
}

// Takes pairs in the order found until the limit is reached, with no preference for short ones.
// The minimum length is exclusive here but inclusive in PrepareFirstTemplate.
void PrepareSecondTemplate(const AlgoContext& context, Block& block, int32_t length_limit) {
  block.records.clear();
  block.longestLength = 0;
  const ParsedFeatures& f = block.features;
  const int32_t n = MinutiaCount(f);
  const size_t limit = static_cast<size_t>(std::clamp(context.secondPairLimit, 0, kMaxPairRecords));
  for (int32_t j = 0; j < n && block.records.size() < limit; ++j) {
    for (int32_t k = j + 1; k < n && block.records.size() < limit; ++k) {
      const int32_t c = TableSqrt2(f.minutiaX[k] - f.minutiaX[j], f.minutiaY[k] - f.minutiaY[j]);
      if (c > context.pairLengthMin && c < length_limit) block.records.push_back(Geometry(f, j, k, c));
    }
  }
  FileRecords(block);
  // The minimum and maximum of an empty range can't be dereferenced, so a template without
  // minutiae gets a fixed centre.
  if (n == 0) {
    block.centreX = block.centreY = 5000;
    return;
  }
  block.centreX = (*std::min_element(f.minutiaX, f.minutiaX + n) + *std::max_element(f.minutiaX, f.minutiaX + n)) / 2;
  block.centreY = (*std::min_element(f.minutiaY, f.minutiaY + n) + *std::max_element(f.minutiaY, f.minutiaY + n)) / 2;
}

int32_t MatchCore(Block& first, Block& second, int32_t reject_level, MatchResult* result, const AlgoContext& context,
                  Workspace& ws) {
  const int32_t L = context.pairLengthTolerance;
  const int32_t first_records = static_cast<int32_t>(first.records.size());
  if (Rejected(Score(MatchPairs(first, second, context, ws), first_records, context), reject_level, result)) return 0;

  const int32_t rotation = Rotation(ws.rotationHistogram, ws.rotationMask);
  Turn(second, rotation);
  if (result != nullptr) result->rotation = rotation;

  std::fill(ws.translationX.begin(), ws.translationX.end(), 0);
  std::fill(ws.translationY.begin(), ws.translationY.end(), 0);
  ws.keptMatches.clear();
  const ParsedFeatures& fa = first.features;
  ParsedFeatures& fb = second.features;
  int64_t vote_sum = 0;
  int32_t run_record = -1, run_best = 0;
  for (size_t i = 0; i < ws.matches.size(); ++i) {
    const MatchEntry& e = ws.matches[i];
    const PairRecord& a = first.records[e.firstRecord];
    const PairRecord& q = second.records[e.secondRecord];
    // Orientations are comparable only now that the second template has been turned.
    if (OrientationDifference(a.orientation, q.orientation) >= context.pairAngleTolerance) continue;
    const int32_t dx1 = fa.minutiaX[a.first] - fb.minutiaX[q.first], dy1 = fa.minutiaY[a.first] - fb.minutiaY[q.first];
    const int32_t dx2 = fa.minutiaX[a.second] - fb.minutiaX[q.second];
    const int32_t dy2 = fa.minutiaY[a.second] - fb.minutiaY[q.second];
    // Both ends must ask for nearly the same shift, and the 1024 bound keeps the bin index in
    // range. A match that fails here casts no vote but is still kept and counted.
    if (std::abs(dx1 - dx2) < L && std::abs(dy1 - dy2) < L && std::abs(dx1) < 1024 && std::abs(dy1) < 1024 &&
        std::abs(dx2) < 1024 && std::abs(dy2) < 1024) {
      ws.translationX[(dx1 + dx2) / 2 + kTranslationCentre] += e.weight;
      ws.translationY[(dy1 + dy2) / 2 + kTranslationCentre] += e.weight;
    }
    ws.keptMatches.push_back(static_cast<int32_t>(i));
    // Adds the best weight of each run of one first record. Weights 5 and 9 for record 4, then 3
    // for record 7, give 9 + 3 = 12; the last run is added after the loop.
    if (e.firstRecord == run_record) {
      run_best = std::max(run_best, e.weight);
    } else {
      vote_sum += run_best;
      run_record = e.firstRecord;
      run_best = e.weight;
    }
  }
  vote_sum += run_best;
  if (Rejected(Score(vote_sum, first_records, context), reject_level, result)) return 0;

  const int32_t dx = Translation(ws.translationX);
  const int32_t dy = Translation(ws.translationY);
  for (int32_t i = 0; i < MinutiaCount(fb); ++i) fb.minutiaX[i] += dx, fb.minutiaY[i] += dy;
  const bool list_pairs = result != nullptr && result->size == kMatchResultFullSize;
  if (result != nullptr) {
    result->dx = dx;
    result->dy = dy;
    if (list_pairs) result->pairCount = 0;
  }
  std::bitset<kMaxMinutiae * kMaxMinutiae> listed;
  auto list = [&](int32_t i, int32_t j) {
    // Many matches share the same two minutiae, so the bitset lets each combination be listed
    // once, up to the array's room.
    if (result->pairCount >= kMaxMatchedPairs || listed[i * kMaxMinutiae + j]) return;
    listed[i * kMaxMinutiae + j] = true;
    result->firstIndex[result->pairCount] = static_cast<int16_t>(i);
    result->secondIndex[result->pairCount] = static_cast<int16_t>(j);
    ++result->pairCount;
  };
  auto close = [&](int32_t i, int32_t j) {
    return std::abs(fa.minutiaX[i] - fb.minutiaX[j]) < L && std::abs(fa.minutiaY[i] - fb.minutiaY[j]) < L;
  };
  std::vector<int32_t> staying;
  for (int32_t index : ws.keptMatches) {
    const MatchEntry& e = ws.matches[index];
    const PairRecord& a = first.records[e.firstRecord];
    const PairRecord& q = second.records[e.secondRecord];
    if (!close(a.first, q.first) || !close(a.second, q.second)) continue;
    staying.push_back(index);
    if (list_pairs) list(a.first, q.first), list(a.second, q.second);
  }
  ws.keptMatches = staying;

  int64_t group_sum = 0;
  if (context.groupMatches != 0) {
    group_sum =
        GroupedRawSum(ws.matches, staying, first_records, static_cast<int32_t>(second.records.size()), ws.groups);
  } else {
    // Here each staying match counts, not just the best of its first record as in the two earlier
    // sums.
    for (int32_t index : staying) group_sum += ws.matches[index].weight;
  }
  int64_t normalised = NormalisedSum(group_sum, first_records, context);
  if (context.densityWeighting != 0) {
    int32_t weight = 255 - std::abs(fa.density - fb.density);
    // Small density differences cost nothing: 14 gives 241, raised to 255, while 15 gives 240 and
    // scales the sum by 240/255.
    if (weight > 240) weight = 255;
    normalised = normalised * weight / 255;
  }
  return ScoreFromNormalised(normalised, context);
}

int32_t MatchFeatures(std::span<const uint8_t> template1, std::span<const uint8_t> template2, MatchResult* result,
                      const AlgoContext& context, Workspace& ws) {
  if (result != nullptr) {
    result->score = result->rotation = result->dx = result->dy = 0;
    if (result->size == kMatchResultFullSize) result->pairCount = 0;
  }
  const int32_t allowed = std::clamp(context.rotationWindow, 0, kHalfTurn);
  // A window of 10 allows rotations -10 to 9, the negative ones stored at the top end of the
  // circle.
  for (int32_t k = 0; k < kFullTurn; ++k) ws.rotationMask[k] = (k < allowed || k >= kFullTurn - allowed) ? 1 : 0;
  Block& block0 = ws.blocks[0];
  Block& block1 = ws.blocks[1];
  Block& block2 = ws.blocks[2];
  ParseFeatures(template1, block0.features);
  oracle::PrepareFirstTemplate(context, block0);
  ParseFeatures(template2, block1.features);
  block2.features = block1.features;
  oracle::PrepareSecondTemplate(context, block2, block0.longestLength);
  int32_t score = oracle::MatchCore(block0, block2, context.earlyRejectLevel, result, context, ws);
  // A score inside the band, ends included, is averaged with a pass in which the templates swap
  // roles. Blocks 0 and 1 still hold unaligned features, as only block 2 was moved. If the swapped
  // pass gets far enough, its rotation, shift and pairs replace those in result.
  if (score >= context.rematchLow && score <= context.rematchHigh) {
    oracle::PrepareFirstTemplate(context, block1);
    block2.features = block0.features;
    oracle::PrepareSecondTemplate(context, block2, block1.longestLength);
    score = (score + oracle::MatchCore(block1, block2, context.earlyRejectLevel, result, context, ws)) / 2;
  }
  // Replaces whatever a rejected pass stored, so a rejected match reports 0 here.
  if (result != nullptr) result->score = score;
  return kAlgoMatchSucceeded;
}

}  // namespace qz::fpalgo::oracle
