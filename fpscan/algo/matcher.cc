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

#include "fpscan/algo/fixed_point.h"
#include "fpscan/algo/match_groups.h"

namespace qz::fpalgo {
namespace {

constexpr int32_t kTranslationCentre = 1024;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t RoundHalfAway(int64_t value, int64_t divisor) {
  return value >= 0 ? (value + divisor / 2) / divisor : -((-value + divisor / 2) / divisor);
}

int64_t NormalisedSum(int64_t raw_sum, int32_t first_record_count, const AlgoContext& context) {
  if (first_record_count > context.countNormaliseLimit) {
    return raw_sum * context.countNormaliseScale / first_record_count;
  }
  return 2 * raw_sum;
}

int32_t ScoreFromNormalised(int64_t normalised, const AlgoContext& context) {
  const int64_t score = (normalised * context.scoreSlope + context.scoreOffset + 500) / 1000;
  return static_cast<int32_t>(std::clamp<int64_t>(score, 0, INT32_MAX));
}

bool HasExtra(const ParsedFeatures& f, int32_t i) { return f.minutiaExtra[i] != -1; }

int32_t ExtraAgreement(const AlgoContext& context, int32_t e1, int32_t e2) {
  return std::max(0, context.pairWeightB - std::abs(e1 - e2));
}

// Eight 16-bit lanes; the compiler maps them onto the target's vector unit.
using Lanes = int16_t __attribute__((vector_size(16)));
constexpr int32_t kLanes = 8;

Lanes LoadLanes(const int16_t* from) {
  Lanes lanes;
  std::memcpy(&lanes, from, sizeof lanes);
  return lanes;
}

Lanes LaneMagnitude(Lanes value) {
  const Lanes negative = value < 0;
  return (value ^ negative) - negative;
}

// Bit j set when lane j is set (lanes hold 0 or -1).
uint32_t LaneBits(Lanes lanes) {
#if defined(__SSE2__)
  const __m128i packed = _mm_packs_epi16(reinterpret_cast<__m128i>(lanes), _mm_setzero_si128());
  return static_cast<uint32_t>(_mm_movemask_epi8(packed));
#else
  uint32_t bits = 0;
  for (int32_t j = 0; j < kLanes; ++j) bits |= (lanes[j] != 0 ? 1u : 0u) << j;
  return bits;
#endif
}

int16_t LaneLimit(int32_t tolerance) { return static_cast<int16_t>(std::clamp(tolerance, 0, INT16_MAX)); }

// Lays the second block's records out as `CandidateScratch` describes for
// windows of buckets b - below .. b + above, and notes each window's run.
void LayOutCandidates(const TemplateBlock& b_block, int32_t below, int32_t above, CandidateScratch& c) {
  const auto& start = b_block.bucketStart;
  const int32_t total = start[kFullTurn];
  const int32_t wrap_begin = start[kFullTurn - below];
  const int32_t prefix = total - wrap_begin;
  const size_t size = static_cast<size_t>(prefix + total + start[above]);
  c.length.resize(size + kLanes);
  c.angleSecond.resize(size + kLanes);
  c.index.resize(size);
  size_t out = 0;
  auto append = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i, ++out) {
      const PairRecord& q = b_block.records[i];
      c.length[out] = static_cast<int16_t>(q.length);
      c.angleSecond[out] = static_cast<int16_t>(q.angleSecond);
      c.index[out] = i;
    }
  };
  append(wrap_begin, total);
  append(0, total);
  append(0, start[above]);
  auto offset = [&](int32_t k) {
    if (k < 0) return start[k + kFullTurn] - wrap_begin;
    if (k <= kFullTurn) return prefix + start[k];
    return prefix + total + start[k - kFullTurn];
  };
  for (int32_t b = 0; b < kFullTurn; ++b) {
    c.windowBegin[b] = offset(b - below);
    c.windowEnd[b] = offset(b + above + 1);
  }
}

// Step 1: every first-template record against the second-template records of
// the neighbouring angle buckets. Returns the raw sum of each record's best.
// Candidates from buckets whose angle differs by the tolerance or more would
// fail the first-angle test, so the window leaves them out and every record
// in it passes that test; the screen checks length and second angle eight
// candidates at a time, and the few that agree are scored in window order.
int64_t MatchPairs(const TemplateBlock& a_block, const TemplateBlock& b_block, const AlgoContext& context,
                   MatchWorkspace& ws) {
  const int32_t length_tolerance = context.pairLengthTolerance;
  const int32_t angle_tolerance = context.pairAngleTolerance;
  const int32_t base_similarity = (length_tolerance + angle_tolerance) * 600 / 1000;
  const ParsedFeatures& fa = a_block.features;
  const ParsedFeatures& fb = b_block.features;
  ws.rotationHistogram.fill(0);
  ws.matches.clear();
  const int32_t reach = angle_tolerance - 1;
  if (reach < 0) return 0;
  const int32_t below = std::min(9, reach), above = std::min(8, reach);
  CandidateScratch& c = ws.candidates;
  LayOutCandidates(b_block, below, above, c);
  const int16_t length_limit = LaneLimit(length_tolerance), angle_limit = LaneLimit(angle_tolerance);

  int64_t raw_sum = 0;
  for (int32_t bucket = 0; bucket < kFullTurn; ++bucket) {
    const int32_t a_begin = a_block.bucketStart[bucket], a_end = a_block.bucketStart[bucket + 1];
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
        int32_t s = base_similarity - IntSqrt3(dl, d1, d2);
        if (context.secondWeighting != 0 && a_extra && HasExtra(fb, q.first) && HasExtra(fb, q.second)) {
          const int32_t e1 = ExtraAgreement(context, fa.minutiaExtra[a.first], fb.minutiaExtra[q.first]);
          const int32_t e2 = ExtraAgreement(context, fa.minutiaExtra[a.second], fb.minutiaExtra[q.second]);
          s = s * e1 * e2 / context.pairWeightDivisorB;
        }
        if (s <= 0) return;
        if (ws.matches.size() < kMatchListCap) ws.matches.push_back({s, q_index, a_index});
        ws.rotationHistogram[ModDirection(fa.minutiaDirection[a.first] - fb.minutiaDirection[q.first])] += s;
        ws.rotationHistogram[ModDirection(fa.minutiaDirection[a.second] - fb.minutiaDirection[q.second])] += s;
        best = std::max(best, s);
      };
      const auto a_length = static_cast<int16_t>(a.length), a_angle = static_cast<int16_t>(a.angleSecond);
      for (int32_t i = begin; i < end; i += kLanes) {
        const Lanes length_agrees = LaneMagnitude(LoadLanes(&c.length[i]) - a_length) < length_limit;
        const Lanes d = LaneMagnitude(LoadLanes(&c.angleSecond[i]) - a_angle);
        const Lanes wrapped = d > kHalfTurn;
        const Lanes circular = (d & ~wrapped) | ((kFullTurn - d) & wrapped);
        const Lanes agrees = length_agrees & (circular < angle_limit);
        uint32_t bits = LaneBits(agrees);
        if (end - i < kLanes) bits &= (1u << (end - i)) - 1;
        for (; bits != 0; bits &= bits - 1) score(c.index[i + std::countr_zero(bits)]);
      }
      raw_sum += best;
    }
  }
  return raw_sum;
}

void TranslationVote(const ParsedFeatures& fa, const ParsedFeatures& fb, const PairRecord& a, const PairRecord& q,
                     int32_t weight, int32_t tolerance, MatchWorkspace& ws) {
  const int32_t dx1 = fa.minutiaX[a.first] - fb.minutiaX[q.first];
  const int32_t dy1 = fa.minutiaY[a.first] - fb.minutiaY[q.first];
  const int32_t dx2 = fa.minutiaX[a.second] - fb.minutiaX[q.second];
  const int32_t dy2 = fa.minutiaY[a.second] - fb.minutiaY[q.second];
  if (std::abs(dx1 - dx2) >= tolerance || std::abs(dy1 - dy2) >= tolerance) return;
  for (int32_t d : {dx1, dy1, dx2, dy2}) {
    if (std::abs(d) >= kTranslationCentre) return;
  }
  ws.translationX[(dx1 + dx2) / 2 + kTranslationCentre] += weight;
  ws.translationY[(dy1 + dy2) / 2 + kTranslationCentre] += weight;
}

bool PairConsistent(const ParsedFeatures& fa, const ParsedFeatures& fb, const PairRecord& a, const PairRecord& q,
                    int32_t tolerance) {
  auto close = [&](int32_t i, int32_t j) {
    return std::abs(fa.minutiaX[i] - fb.minutiaX[j]) < tolerance && std::abs(fa.minutiaY[i] - fb.minutiaY[j]) < tolerance;
  };
  return close(a.first, q.first) && close(a.second, q.second);
}

void ListPair(MatchResult& result, std::bitset<kMaxMinutiae * kMaxMinutiae>& listed, int32_t first, int32_t second) {
  if (result.pairCount >= kMaxMatchedPairs || listed[first * kMaxMinutiae + second]) return;
  listed[first * kMaxMinutiae + second] = true;
  result.firstIndex[result.pairCount] = static_cast<int16_t>(first);
  result.secondIndex[result.pairCount] = static_cast<int16_t>(second);
  ++result.pairCount;
}

bool Rejected(int32_t score, int32_t reject_level, MatchResult* result) {
  if (score >= reject_level) return false;
  if (result != nullptr) result->score = score;
  return true;
}

}  // namespace

int32_t ScoreFromRawSum(int64_t raw_sum, int32_t first_record_count, const AlgoContext& context) {
  return ScoreFromNormalised(NormalisedSum(raw_sum, first_record_count, context), context);
}

void SetRotationMask(const AlgoContext& context, MatchWorkspace& workspace) {
  const int32_t allowed = std::clamp(context.rotationWindow, 0, kHalfTurn);
  for (int32_t k = 0; k < kFullTurn; ++k) {
    workspace.rotationMask[k] = (k < allowed || k >= kFullTurn - allowed) ? 1 : 0;
  }
}

int32_t BestRotation(std::span<int32_t, kFullTurn> histogram, std::span<const uint8_t, kFullTurn> mask) {
  // The histogram with four bins of each end repeated round the other.
  std::array<int32_t, kFullTurn + 8> circular;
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
    if (mask[k] && histogram[k] > peak_value) {
      peak = k;
      peak_value = histogram[k];
    }
  }
  int64_t weight_sum = 0, position_sum = 0;
  for (int32_t position = peak - 10; position <= peak + 10; ++position) {
    const int32_t value = histogram[ModDirection(position)];
    if (value > peak_value / 2 && value > 20) {
      weight_sum += value - peak_value / 2;
      position_sum += int64_t{position} * (value - peak_value / 2);
    }
  }
  if (weight_sum == 0) return ModDirection(peak - 10);
  return ModDirection(static_cast<int32_t>(FloorDiv(2 * position_sum + weight_sum, 2 * weight_sum)));
}

void RotateBlock(TemplateBlock& block, int32_t rotation) {
  const int64_t c = CosTable()[rotation], s = SinTable()[rotation];
  ParsedFeatures& f = block.features;
  const int32_t n = std::clamp(f.minutiaCount, 0, kMaxMinutiae);
  for (int32_t i = 0; i < n; ++i) {
    const int64_t ex = f.minutiaX[i] - block.centreX, ey = f.minutiaY[i] - block.centreY;
    f.minutiaX[i] = block.centreX + static_cast<int32_t>(RoundHalfAway(ex * c - ey * s, 10000));
    f.minutiaY[i] = block.centreY + static_cast<int32_t>(RoundHalfAway(ey * c + ex * s, 10000));
    f.minutiaDirection[i] = ModDirection(f.minutiaDirection[i] + rotation);
  }
  for (auto& record : block.records) record.orientation = ModOrientation(record.orientation + rotation);
}

int32_t BestTranslation(std::span<int32_t> histogram, std::span<int32_t> scratch) {
  const int32_t bins = static_cast<int32_t>(histogram.size());
  // Smoothed bins below 5 and from bins - 5 on are 0, so the first largest
  // bin is found while smoothing (bin 0 when all are 0).
  std::fill(scratch.begin(), scratch.begin() + std::min(bins, 5), 0);
  std::fill(scratch.begin() + std::max(bins - 5, 0), scratch.end(), 0);
  int32_t peak = 0, peak_value = 0;
  int32_t window = 0;  // bins k - 5 .. k + 4
  for (int32_t i = 0; i < 9 && i < bins; ++i) window += histogram[i];
  for (int32_t k = 5; k < bins - 5; ++k) {
    window += histogram[k + 4];
    scratch[k] = window;
    if (window > peak_value) {
      peak = k;
      peak_value = window;
    }
    window -= histogram[k - 5];
  }
  std::copy(scratch.begin(), scratch.end(), histogram.begin());
  int64_t weight_sum = 0, position_sum = 0;
  for (int32_t k = std::max(peak - 10, 0); k < std::min(peak + 10, bins - 1); ++k) {
    if (histogram[k] > 2 * peak_value / 3) {
      weight_sum += histogram[k];
      position_sum += int64_t{k} * histogram[k];
    }
  }
  if (weight_sum == 0) return 0;
  return static_cast<int32_t>(position_sum / weight_sum) - kTranslationCentre;
}

int32_t MatchCore(TemplateBlock& first, TemplateBlock& second, int32_t reject_level, MatchResult* result,
                  const AlgoContext& context, MatchWorkspace& ws) {
  const int32_t tolerance = context.pairLengthTolerance;
  const int32_t first_records = static_cast<int32_t>(first.records.size());
  const int64_t pair_sum = MatchPairs(first, second, context, ws);
  if (Rejected(ScoreFromRawSum(pair_sum, first_records, context), reject_level, result)) return 0;

  const int32_t rotation = BestRotation(ws.rotationHistogram, ws.rotationMask);
  RotateBlock(second, rotation);
  if (result != nullptr) result->rotation = rotation;

  std::fill(ws.translationX.begin(), ws.translationX.end(), 0);
  std::fill(ws.translationY.begin(), ws.translationY.end(), 0);
  ws.keptMatches.clear();
  int64_t vote_sum = 0;
  int32_t run_record = -1, run_best = 0;
  for (size_t i = 0; i < ws.matches.size(); ++i) {
    const MatchEntry& e = ws.matches[i];
    const PairRecord& a = first.records[e.firstRecord];
    const PairRecord& q = second.records[e.secondRecord];
    if (OrientationDifference(a.orientation, q.orientation) >= context.pairAngleTolerance) continue;
    TranslationVote(first.features, second.features, a, q, e.weight, tolerance, ws);
    ws.keptMatches.push_back(static_cast<int32_t>(i));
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
  ParsedFeatures& fb = second.features;
  for (int32_t i = 0; i < std::clamp(fb.minutiaCount, 0, kMaxMinutiae); ++i) {
    fb.minutiaX[i] += dx;
    fb.minutiaY[i] += dy;
  }
  const bool list_pairs = result != nullptr && result->size == kMatchResultFullSize;
  if (result != nullptr) {
    result->dx = dx;
    result->dy = dy;
    if (list_pairs) result->pairCount = 0;
  }

  std::bitset<kMaxMinutiae * kMaxMinutiae> listed;
  auto& staying = ws.keptMatches;
  size_t kept = 0;
  for (int32_t index : staying) {
    const MatchEntry& e = ws.matches[index];
    const PairRecord& a = first.records[e.firstRecord];
    const PairRecord& q = second.records[e.secondRecord];
    if (!PairConsistent(first.features, fb, a, q, tolerance)) continue;
    staying[kept++] = index;
    if (list_pairs) {
      ListPair(*result, listed, a.first, q.first);
      ListPair(*result, listed, a.second, q.second);
    }
  }
  staying.resize(kept);

  int64_t group_sum = 0;
  if (context.groupMatches != 0) {
    group_sum = GroupedRawSum(ws.matches, staying, first_records, static_cast<int32_t>(second.records.size()));
  } else {
    for (int32_t index : staying) group_sum += ws.matches[index].weight;
  }
  int64_t normalised = NormalisedSum(group_sum, first_records, context);
  if (context.densityWeighting != 0) {
    int32_t weight = 255 - std::abs(first.features.density - fb.density);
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
    result->score = result->rotation = result->dx = result->dy = 0;
    if (result->size == kMatchResultFullSize) result->pairCount = 0;
  }
  try {
    SetRotationMask(*context, *ws);
    TemplateBlock& block0 = ws->blocks[0];
    TemplateBlock& block1 = ws->blocks[1];
    TemplateBlock& block2 = ws->blocks[2];
    ParseFeatures(template1, block0.features);
    PrepareFirstTemplate(*context, *ws, block0);
    ParseFeatures(template2, block1.features);
    CopyParsedFeatures(block2, block1.features);
    PrepareSecondTemplate(*context, *ws, block2, block0.longestLength);
    int32_t score = MatchCore(block0, block2, context->earlyRejectLevel, result, *context, *ws);
    if (score >= context->rematchLow && score <= context->rematchHigh) {
      PrepareFirstTemplate(*context, *ws, block1);
      CopyParsedFeatures(block2, block0.features);
      PrepareSecondTemplate(*context, *ws, block2, block1.longestLength);
      const int32_t swapped = MatchCore(block1, block2, context->earlyRejectLevel, result, *context, *ws);
      score = (score + swapped) / 2;
    }
    if (result != nullptr) result->score = score;
    return kAlgoMatchSucceeded;
  } catch (const std::bad_alloc&) {
    return kAlgoNoWorkspace;
  }
}

int32_t MatchTemplates(std::span<const uint8_t> template1, std::span<const uint8_t> template2, AlgoContext* context) {
  if (context == nullptr) return kAlgoNoContext;
  MatchResult result;
  result.size = kMatchResultShortSize;
  const int32_t status = MatchFeatures(template1, template2, &result, context);
  return status == kAlgoMatchSucceeded ? result.score : kAlgoMatcherDidNotRun;
}

}  // namespace qz::fpalgo
