/*
 * Reads every run of segments ending at a position as one character and keeps the candidates with
 * their costs in lists inside the line state. `ClassifySpansAt` drives this: it saves each current
 * list as the previous one, refills it through `ClassifySpan`, and then lets `AbsorbPunctuation`
 * compare the two generations. Positions must therefore be visited in ascending order, one by one,
 * after `ClearSpanLists`. The spans share one copy buffer and one candidate area, so a span's
 * results must reach its list before the next span is recognised.
 */
#include "signing/recog/span_classification.h"

#include "base/byte_io.h"
#include "signing/recog/chunk_block.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/layout_features.h"
#include "signing/recog/line_segmentation.h"
#include "signing/recog/line_state.h"
#include "signing/recog/stage_entries.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

using namespace line_state;

constexpr uint32_t kVariantForSpans = 0xFFFFFFFFu;
constexpr uint16_t kIdeographicComma = 0x3001;
constexpr uint16_t kFullWidthComma = 0xFF0C;
constexpr uint16_t kFullWidthStop = 0xFF0E;

int32_t Mode(const uint8_t* state) {
  return base::LoadLe16(state + kSegState + 2) & 0xF;
}

// The allowed-span table of this search, or null when none was computed.
const uint8_t* AllowedSpans(const uint8_t* state) {
  const uint32_t table = U32(state, kAllowedSpans);
  return table == 0 ? nullptr : state + table;
}

// The span's points from the first point of its first stroke to the pair
// that ends its last stroke, copied (at most 1,020 pairs) with the last pair
// replaced by the end pair, and recognised into the candidate area. Answers
// the number of candidates, 0 on failure.
int32_t RecogniseSpan(int32_t first, int32_t last, uint8_t* state) {
  const int16_t* trace = nullptr;
  // The state is a plain byte block, so the trace pointer is copied out bytewise rather than read
  // through a cast.
  RecogMove(&trace, state + kTrace, sizeof(trace));
  const uint32_t copy_at = U32(state, kSpanCopy);
  if (trace == nullptr || copy_at == 0) return 0;
  const SegmentRecord head = LoadSegment(state, seg_state::kSegments, first);
  const SegmentRecord tail = LoadSegment(state, seg_state::kSegments, last);
  // A stroke table entry is 4 bytes: the index of the stroke's first pair, then that of its last.
  const int32_t start = base::LoadLe16(state + seg_state::kStrokeTable + 4 * head.first_stroke);
  const int32_t end = base::LoadLe16(state + seg_state::kStrokeTable + 4 * tail.last_stroke + 2);
  if (end < start) return 0;
  const int32_t count = RecogMin(end - start + 1, kSpanCopyPairs);
  uint8_t* copy = state + copy_at;
  RecogMove(copy, trace + 2 * start, 4 * count);
  // The end pair takes the place of the last copied pair, so the count does not grow: pairs 10 to
  // 29 give 20 pairs, with the marker at byte 76. A span cut to `kSpanCopyPairs` is terminated the
  // same way.
  base::StoreLe16(copy + 4 * (count - 1), 0xFFFF);
  base::StoreLe16(copy + 4 * (count - 1) + 2, 0xFFFF);

  LineParams line;
  LoadParamsCopy(state, &line);
  CharParams params{};
  params.variant_selector = kVariantForSpans;
  params.range_flags = line.range_flags;
  params.candidate_count = kMaxCandidates;
  params.work_size = static_cast<int32_t>(kRecogniserWorkBytes);
  params.work_area = state + kScratch;
  params.character_model = line.character_model;
  uint8_t* output = state + kCandidateArea;
  const int32_t answer = RecognizeCharacter(reinterpret_cast<const int16_t*>(copy), count, params, output);
  // Small positive answers are valid results; the recogniser's two failure values near 2^31 are
  // caught by the upper bound.
  if (answer < 0 || answer > kMaxCandidates) return 0;
  return RecogMin(base::LoadLe16(output + 2), kMaxCandidates);
}

}  // namespace

uint16_t SpanList::code(int32_t j) const {
  return base::LoadLe16(bytes_ + 4 * j);
}
uint16_t SpanList::cost(int32_t j) const {
  return base::LoadLe16(bytes_ + 4 * j + 2);
}
void SpanList::Set(int32_t j, uint32_t code, int64_t cost) {
  base::StoreLe16(bytes_ + 4 * j, static_cast<uint16_t>(code));
  SetCost(j, cost);
}
void SpanList::SetCost(int32_t j, int64_t cost) {
  // Saturating keeps later adjustments from wrapping: 65,000 + 2,000 is stored as 65,535, and 300
  // - 500 as 0.
  base::StoreLe16(bytes_ + 4 * j + 2, static_cast<uint16_t>(cost < 0 ? 0 : (cost > 65535 ? 65535 : cost)));
}
int32_t SpanList::Count() const {
  int32_t n = 0;
  while (n < kSpanListEntries && code(n) != 0) ++n;
  return n;
}
void SpanList::Clear() {
  RecogFill(bytes_, 0, static_cast<int32_t>(kSpanListBytes));
}

SpanList CurrentSpanList(uint8_t* state, int32_t k) {
  return SpanList(state + kCurrentSpanLists + kSpanListBytes * static_cast<uint32_t>(k));
}
SpanList PreviousSpanList(uint8_t* state, int32_t k) {
  return SpanList(state + kPreviousSpanLists + kSpanListBytes * static_cast<uint32_t>(k));
}

void ClearSpanLists(uint8_t* state) {
  for (int32_t k = 0; k < kMaxSpanSegments; ++k) CurrentSpanList(state, k).Clear();
}

void ClassifySpansAt(int32_t position, uint8_t* state) {
  // Position 2 has only spans of 1 to 3 segments, so k runs from 2 to 0 and longer lists stay
  // untouched.
  const int32_t longest = RecogMin(kMaxSpanSegments - 1, position);
  for (int32_t k = longest; k >= 0; --k) {
    SpanList current = CurrentSpanList(state, k);
    RecogMove(PreviousSpanList(state, k).bytes(), current.bytes(), static_cast<int32_t>(kSpanListBytes));
    current.Clear();
    ClassifySpan(position - k, position, current, state);
  }
  AbsorbPunctuation(longest, state);
}

int32_t ClassifySpan(int32_t first, int32_t last, SpanList list, uint8_t* state) {
  list.Clear();
  const SpanBox box = SpanUnion(state, first, last);
  const int32_t w = box.Width(), h = box.Height();
  if (first == last && box.x1 - box.x0 < 3 && box.y1 - box.y0 < 3) return 0;
  // A span of several segments may be at most about four times as wide as high: 400 by 100 gives
  // 1024 and passes, 401 by 100 gives 1026 and is refused. A single segment is exempt, so a long
  // flat stroke can still be read.
  if (first != last && int64_t{w} * 256 / h > 1024) return 0;
  const int32_t mode = Mode(state);
  if ((mode == 3 || mode == 4) && SpanPlausible(first, last, state) == 0) return 0;
  const uint8_t* allowed = AllowedSpans(state);
  if (allowed != nullptr && allowed[last * 8 + (last - first)] == 0) return 0;
  const int32_t n = RecogniseSpan(first, last, state);
  const uint8_t* record = state + kCandidateArea;
  for (int32_t j = 0; j < n; ++j) {
    // Distances follow the full array of `kMaxCandidates` codes, however few are used. They are
    // capped before the signed conversion, since a value above 2^31 would turn negative and cost
    // 0; the cap itself changes no cost, as 65,535 already reaches the maximum.
    const uint32_t distance = base::LoadLe32(record + 4 + 4 * kMaxCandidates + 4 * j);
    list.Set(j, base::LoadLe32(record + 4 + 4 * j),
             DistanceToCost(static_cast<int32_t>(distance > 65535 ? 65535 : distance)));
  }
  CandidateRules(list, n, w);
  return n;
}

int32_t DistanceToCost(int32_t distance) {
  // Distances up to 22,800 are free, 30,000 costs 1,800, and from 62,800 on the cost stays at
  // 10,000.
  return RecogMin(RecogMax(distance - 22800, 0) / 4, 10000);
}

void CandidateRules(SpanList list, int32_t n, int32_t width) {
  if (n < 2) return;
  // Two candidates that both cost 0 stay tied, because the first cannot go lower.
  if (list.cost(0) == list.cost(1) && list.cost(0) != 0) list.SetCost(0, list.cost(0) - 1);
  if (list.code(0) == 0x4E00) {
    // 5000 is also the cost at which `AbsorbPunctuation` stops considering a longer span.
    if (width <= 5) list.SetCost(0, 5000);
    bool dash = false;
    for (int32_t j = 1; j < n; ++j) dash = dash || list.code(j) == 0xFF0D;
    // The dash displaces the second candidate and takes the first one's cost, including the 5000
    // just set for a narrow stroke.
    if (!dash) list.Set(1, 0xFF0D, list.cost(0));
  }
  auto three_or_le = [](uint16_t code) { return code == 0xFF13 || code == 0x4E86; };
  // This runs after the tie-break and undoes it for this pair: 800 and 800 become 799 and 800,
  // then 799 and 799.
  if (three_or_le(list.code(0)) && three_or_le(list.code(1))) list.SetCost(1, list.cost(0));
  auto round = [](uint16_t code) { return code == 0xFF10 || code == 0xFF2F || code == 0xFF4F; };
  if (round(list.code(0))) {
    for (int32_t j = 1; j < n; ++j) {
      if (round(list.code(j))) list.SetCost(j, list.cost(0));
    }
  }
}

void AbsorbPunctuation(int32_t longest, uint8_t* state) {
  SpanList single = CurrentSpanList(state, 0);
  uint16_t mark = 0;
  for (int32_t j = 0; j < kSpanListEntries && mark == 0; ++j) {
    const uint16_t code = single.code(j);
    // The mark may stand at any rank in the list; the best-ranked one decides the margin below.
    if (code == kIdeographicComma || code == kFullWidthComma || code == kFullWidthStop) mark = code;
  }
  if (mark == 0 || longest == 0) return;
  const int32_t margin = mark == kFullWidthComma ? 500 : 1000;
  for (int32_t k = 1; k <= longest; ++k) {
    SpanList span = CurrentSpanList(state, k);
    const uint16_t top = span.code(0);
    const int32_t top_cost = span.cost(0);
    if (top == 0 || top_cost >= 5000) continue;
    // Both lists start at the same segment: span k covers position - k to position, and list k - 1
    // of the previous position covers the same run without the last segment.
    const SpanList shorter = PreviousSpanList(state, k - 1);
    bool absorbed = false;
    for (int32_t j = 0; j < 5; ++j) {
      const uint16_t code = shorter.code(j);
      if ((code == top && IsPunctAbsorbingCode(top)) || (code == 0x5348 && top == 0x77E2)) {
        // The longer reading may cost slightly more than the shorter one. With a full-width comma
        // and a shorter cost of 1,200, a top cost of 1,699 is absorbed and 1,700 is not. The first
        // matching entry decides, even when it fails.
        absorbed = top_cost < shorter.cost(j) + margin;
        break;
      }
    }
    if (!absorbed) continue;
    // Raising the lone mark and lowering the joined span steers the search to the joined reading.
    // Returning afterwards means only the shortest qualifying span gains, and the mark is
    // penalised once.
    for (int32_t j = 0; j < single.Count(); ++j) single.SetCost(j, int64_t{single.cost(j)} + 2000);
    for (int32_t j = 0; j < span.Count(); ++j) span.SetCost(j, int64_t{span.cost(j)} - 500);
    return;
  }
}

void AdjustForPosition(int32_t position, int32_t end, SpanList list, int32_t language) {
  if (position >= 0 && position < end) {
    for (int32_t j = 0; j < kSpanListEntries && list.code(j) != 0; ++j) {
      // Integer division leaves costs below 5 unchanged: 4 stays 4, while 5 becomes 6.
      if (list.code(j) >= 0x30 && list.code(j) <= 0x7A) list.SetCost(j, int64_t{list.cost(j)} * 12 / 10);
    }
    return;
  }
  if (position != end || language != kRecogJapanese) return;
  int32_t stops = 0, commas = 0;
  for (int32_t j = 0; j < kSpanListEntries; ++j) {
    switch (list.code(j)) {
      case 0x2E:
      case 0x3057:
      case 0x30D4:
      case 0x5315:
      case 0x30:
      case 0x34:
      case 0x39:
        ++stops;
        break;
      case 0x2C:
      case 0x5C:
      case 0x30FD:
        ++commas;
        break;
      default:
        break;
    }
  }
  // A tie with votes on both sides goes to the full stop; with no votes the list is left alone.
  if (commas > stops) {
    list.Set(1, kIdeographicComma, list.cost(1));
  } else if (stops > 0) {
    list.Set(1, 0x3002, list.cost(1));
  }
}

}  // namespace qz::recog
