/*
 * Scores character codes against a trace by aligning its observations with the state chains of
 * hidden Markov models, lower being better. HmmVerifier sets up the workspace, extracts the
 * observations once and calls ScoreCodeByHmm for each code to be scored, which keeps the cheapest
 * AlignVariant result among the code's variants. FillMissingScores then derives values for the
 * unscored codes. The alignments share the state arrays and cost rows of HmmWorkspace, so each one
 * overwrites the last and two cannot run on the same workspace at once.
 */
#include "signing/recog/hmm_verifier.h"

#include "base/byte_io.h"
#include "signing/recog/hmm_geometry.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

using namespace hmm_field;

constexpr uint8_t kTagBytes[6] = {'Q', 'Z', 'D', 'H', 'M', 'M'};

bool HasTag(const uint8_t* block) {
  for (int i = 0; i < 6; ++i) {
    if (block[kTag + i] != kTagBytes[i]) return false;
  }
  return true;
}

// `field` is the position of a little-endian offset counted from the start of the block. The
// offset is used unchecked, so the block must have passed validation.
const uint8_t* Table(const uint8_t* block, uint32_t field) {
  return block + base::LoadLe32(block + field);
}

// Collects the states of a variant; false when they are more than the
// alignment can hold.
bool CollectStates(HmmWorkspace* w, const uint8_t* variant, int32_t* count) {
  const uint8_t* block = w->block;
  const uint8_t* transitions = Table(block, kTransitions);
  uint32_t n = variant[1];
  bool connectors = base::LoadLe32(block + kConnectors) != 0;
  uint32_t row_length = base::LoadLe32(block + kEmissionRowLength);
  uint32_t connector_length = base::LoadLe32(block + kConnectorRowLength);
  int32_t s = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0 && connectors) {
      if (s >= static_cast<int32_t>(kHmmMaxStates)) return false;
      uint8_t connector = variant[2 + 2 * n + i - 1];
      // The high nibble picks every sixteenth transition pair and the low nibble the emission row:
      // connector 0x23 uses pair 32 and row 3.
      const uint8_t* pair = transitions + 2 * (connector >> 4) * 16;
      w->state_rows[s] = Table(block, kConnectorRows) + (connector & 0x0F) * connector_length;
      w->state_row_lengths[s] = connector_length;
      w->state_stay[s] = pair[0];
      w->state_exit[s] = pair[1];
      ++s;
    }
    uint32_t id = base::LoadLe16(variant + 2 + 2 * i);
    const uint8_t* segment = Table(block, kSegmentBase) + base::LoadLe32(Table(block, kSegmentOffsets) + 4 * id);
    uint32_t states = segment[kSegmentStateCount];
    if (s + states > kHmmMaxStates) return false;
    for (uint32_t k = 0; k < states; ++k, ++s) {
      const uint8_t* pair = transitions + 2 * segment[kSegmentTransitions + k];
      w->state_rows[s] = segment + kSegmentRows + k * row_length;
      w->state_row_lengths[s] = row_length;
      w->state_stay[s] = pair[0];
      w->state_exit[s] = pair[1];
    }
  }
  *count = s;
  return true;
}

// Counts the states CollectStates would produce, without writing to the workspace: segments of 4,
// 3 and 5 states with connectors give 2 + 12 = 14.
int32_t StateCount(const uint8_t* block, const uint8_t* variant) {
  uint32_t n = variant[1];
  int32_t s = base::LoadLe32(block + kConnectors) != 0 && n > 1 ? static_cast<int32_t>(n - 1) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t id = base::LoadLe16(variant + 2 + 2 * i);
    s += (Table(block, kSegmentBase) + base::LoadLe32(Table(block, kSegmentOffsets) + 4 * id))[kSegmentStateCount];
  }
  return s;
}

// Index of `code` in the ascending code list, the first of equal ones; -1.
int32_t FindCode(const uint8_t* codes, int32_t count, uint32_t code) {
  int32_t lo = 0;
  int32_t hi = count - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    uint32_t value = base::LoadLe16(codes + 2 * mid);
    if (code < value) {
      hi = mid - 1;
    } else if (code > value) {
      lo = mid + 1;
    } else {
      while (mid > 0 && base::LoadLe16(codes + 2 * (mid - 1)) == code) --mid;
      return mid;
    }
  }
  return -1;
}

int32_t ScoreOf(const uint32_t* codes, int32_t count, int32_t j) {
  return static_cast<int32_t>(codes[count + j]);
}

}  // namespace

// A run goes on while the first byte of an observation stays within 4 of both the lowest and the
// highest value of the run, so slow drift also ends it. The values 3, 5, 7, 12 make two runs, as
// 12 is 9 away from 3. The result is at least 1, which ScoreCodeByHmm needs because it divides by
// it.
int32_t CountDirectionRuns(const HmmWorkspace& w) {
  int32_t runs = 1;
  int32_t low = 0;
  int32_t high = 0;
  for (int32_t t = 0; t < w.observation_count; ++t) {
    int32_t b = w.observations[t * w.observation_bytes];
    if (b >= 28) b += 56;
    if (t == 0) {
      low = high = b;
    } else if (RecogAbs(CircularDistance(b, low, 28)) > 4 || RecogAbs(CircularDistance(b, high, 28)) > 4) {
      ++runs;
      low = high = b;
    } else {
      low = RecogMin(low, b);
      high = RecogMax(high, b);
    }
  }
  return runs;
}

// Finds the cheapest path through the states in order. Index t of a state's row is the least cost
// of being in that state once the first t observations are consumed; only two rows are kept,
// swapped for each state.
int32_t AlignVariant(HmmWorkspace* w, const uint8_t* variant) {
  int32_t states = 0;
  int32_t t_count = w->observation_count;
  if (!CollectStates(w, variant, &states)) return kHmmNoScore;
  if (states == 0 || states + 1 >= t_count) return kHmmNoScore;
  for (int32_t k = 0; k < states; ++k) {
    // Observations index the emission rows directly, so a row must be longer than the largest
    // symbol that occurs.
    if (w->state_row_lengths[k] <= static_cast<uint32_t>(w->largest_symbol)) return kHmmNoScore;
  }
  auto symbol = [w](int32_t t) { return w->observations[t * w->observation_bytes]; };
  auto emit = [w](int32_t k, uint8_t o) { return int32_t{w->state_rows[k][o]}; };
  int32_t* previous = w->cost_rows[0];
  int32_t* current = w->cost_rows[1];
  // Leaves enough observations for the states still to come. With 3 states and 10 observations the
  // rows end at 8, 9 and 10.
  int32_t end = t_count - states + 1;
  current[0] = 0;
  for (int32_t t = 0; t < end; ++t) current[t + 1] = current[t] + emit(0, symbol(t)) + w->state_stay[0];
  for (int32_t k = 1; k < states; ++k) {
    int32_t* swap = previous;
    previous = current;
    current = swap;
    int32_t previous_end = end;
    end = RecogMin(t_count, t_count - states + 1 + k);
    // The earliest entry of a row can only be reached by a move from the state before. Row k
    // starts at index k + 1, so the first state takes at least two observations.
    current[k + 1] = emit(k - 1, symbol(k)) + previous[k] + w->state_exit[k - 1];
    for (int32_t t = k + 1; t < end; ++t) {
      int32_t stay = emit(k, symbol(t)) + current[t] + w->state_stay[k];
      if (t <= previous_end) {
        // The state being left emits observation t and pays its exit cost; in `stay` the current
        // state emits it and pays its stay cost.
        int32_t move = emit(k - 1, symbol(t)) + previous[t] + w->state_exit[k - 1];
        current[t + 1] = RecogMin(stay, move);
      } else {
        current[t + 1] = stay;
      }
    }
  }
  int32_t last = states - 1;
  // The last observation is emitted by the last state, which then pays its exit cost, so a path
  // cannot end in an earlier state.
  return emit(last, symbol(t_count - 1)) + current[t_count - 1] + w->state_exit[last];
}

int32_t ScoreCodeByHmm(HmmWorkspace* w, uint32_t code, int32_t runs) {
  const uint8_t* block = w->block;
  int32_t models = static_cast<int32_t>(base::LoadLe32(block + kModelCount));
  int32_t index = code > 0xFFFF ? -1 : FindCode(Table(block, kCodes), models, code);
  if (index < 0) return kHmmNoScore;
  const uint8_t* entry = Table(block, kCodeEntryBase) + base::LoadLe32(Table(block, kCodeEntryOffsets) + 4 * index);
  uint32_t layout = base::LoadLe32(block + kLayoutType);
  int64_t penalty = base::LoadLeI32(block + kRunPenalty);
  bool direction = (w->features & kHmmDirectionFeature) != 0;
  bool scored = false;
  int64_t best = 0;
  const uint8_t* variant = entry + 2;
  for (uint32_t v = 0; v < entry[1]; ++v) {
    int64_t cost = AlignVariant(w, variant);
    if (cost != kHmmNoScore) {
      // Charges a variant for having more states than the trace has direction runs, given a
      // positive penalty, and credits it for fewer. With 12 states, 8 runs and penalty 2 this adds
      // 4 * 2 * 512 / 8 = 512.
      if (direction) cost += (int64_t{StateCount(block, variant)} - runs) * penalty * 512 / runs;
      if (!scored || cost < best) best = cost;
      scored = true;
    }
    variant += HmmVariantLength(variant[1], layout);
  }
  if (!scored) return kHmmNoScore;
  // Dividing by the observation count makes the score a cost per observation, scaled by 512: cost
  // 3000 over 60 observations gives 25600.
  int64_t score = best * 512 / w->observation_count;
  if (score > kHmmBestCap) return kHmmBestCap;
  return score < INT32_MIN ? INT32_MIN : static_cast<int32_t>(score);
}

// An unscored code takes the mean of the nearest scored ones on both sides, the greatest score if
// none follows, or the least positive one if none precedes. Scores ?, 100, ?, 300, ? become 100,
// 100, 200, 300, 300. Filled entries keep their unscored code, so they never serve as neighbours.
void FillMissingScores(uint32_t* codes, int32_t count) {
  bool any = false;
  int32_t greatest = 0;
  int32_t least = 0;
  for (int32_t j = 0; j < count; ++j) {
    if (codes[j] == kHmmUnscoredCode) continue;
    int32_t score = ScoreOf(codes, count, j);
    greatest = any ? RecogMax(greatest, score) : score;
    least = any ? RecogMin(least, score) : score;
    any = true;
  }
  for (int32_t j = 0; j < count; ++j) {
    if (codes[j] != kHmmUnscoredCode) continue;
    int32_t before = j - 1;
    while (before >= 0 && codes[before] == kHmmUnscoredCode) --before;
    int32_t after = j + 1;
    while (after < count && codes[after] == kHmmUnscoredCode) ++after;
    int32_t score = kHmmDefaultScore;
    if (before >= 0 && after < count) {
      // Added in 64 bits, as two large scores could overflow an int32.
      score = static_cast<int32_t>((int64_t{ScoreOf(codes, count, before)} + ScoreOf(codes, count, after)) / 2);
    } else if (before >= 0) {
      score = greatest;
    } else if (after < count) {
      score = least > 0 ? least : kHmmDefaultScore;
    }
    codes[count + j] = static_cast<uint32_t>(score);
  }
}

void HmmVerifier(HmmWorkspace* w, const int16_t* trace, int32_t pairs, uint32_t* codes, int32_t count,
                 const uint8_t* block) {
  if (w == nullptr || trace == nullptr || count <= 0 || block == nullptr) return;
  if (!HasTag(block) || base::LoadLe32(block + kModelCount) == 0) return;
  // The extraction reads these three fields, so they must be set before it runs.
  w->block = block;
  w->features = base::LoadLe32(block + kFeatureSelector);
  w->observation_bytes = base::LoadLe32(block + kObservationBytes);
  ExtractObservations(w, trace, pairs);
  // Without observations the values stay as the caller set them, unscored codes included.
  if (w->observation_count <= 0) return;
  int32_t runs = CountDirectionRuns(*w);
  for (int32_t j = 0; j < count; ++j) {
    if (codes[j] != kHmmUnscoredCode) codes[count + j] = static_cast<uint32_t>(ScoreCodeByHmm(w, codes[j], runs));
  }
  FillMissingScores(codes, count);
}

}  // namespace qz::recog
