#include "signing/recog/span_preselection.h"

#include "base/byte_io.h"
#include "signing/recog/layout_costs.h"
#include "signing/recog/layout_features.h"
#include "signing/recog/line_state.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

constexpr int32_t kSlots = 7;
constexpr int32_t kEntries = 128;
constexpr int32_t kMaxSpans = 32;
constexpr uint32_t kEntryBytes = 4 + kMaxSpans;
static_assert(kSlots * kEntries * kEntryBytes <= line_state::kRecogniserWorkBytes);

// A partial segmentation: its spans' end positions and their summed cost.
struct Partial {
  int32_t spans;
  int32_t cost;
  uint8_t ends[kMaxSpans];
};

// Slot p mod 7 holds the partial segmentations that end at position p.
class Ring {
 public:
  explicit Ring(uint8_t* base) : base_(base) {}

  int32_t count(int32_t position) const { return counts_[position % kSlots]; }
  void Clear(int32_t position) { counts_[position % kSlots] = 0; }

  Partial Get(int32_t position, int32_t e) const {
    const uint8_t* at = Entry(position, e);
    Partial p;
    p.spans = base::LoadLeI16(at);
    p.cost = base::LoadLeI16(at + 2);
    RecogMove(p.ends, at + 4, kMaxSpans);
    return p;
  }
  void Put(int32_t position, int32_t e, const Partial& p) {
    uint8_t* at = Entry(position, e);
    base::StoreLe16(at, static_cast<uint16_t>(p.spans));
    base::StoreLe16(at + 2, static_cast<uint16_t>(p.cost));
    RecogMove(at + 4, p.ends, kMaxSpans);
  }
  void SetCount(int32_t position, int32_t n) { counts_[position % kSlots] = n; }

  // Appended while the slot has room; otherwise in place of the entry of
  // the highest mean cost, when that is higher than the new one's.
  void Add(int32_t position, const Partial& p) {
    int32_t& n = counts_[position % kSlots];
    if (n < kEntries) {
      Put(position, n++, p);
      return;
    }
    int32_t worst = 0;
    int64_t worst_mean = -1;
    for (int32_t e = 0; e < n; ++e) {
      const Partial kept = Get(position, e);
      const int64_t mean = int64_t{kept.cost} * 128 / kept.spans;
      if (mean > worst_mean) {
        worst_mean = mean;
        worst = e;
      }
    }
    if (worst_mean > int64_t{p.cost} * 128 / p.spans) Put(position, worst, p);
  }

 private:
  uint8_t* Entry(int32_t position, int32_t e) const {
    return base_ + (static_cast<uint32_t>(position % kSlots) * kEntries + static_cast<uint32_t>(e)) * kEntryBytes;
  }

  uint8_t* base_;
  int32_t counts_[kSlots] = {};
};

// `p` extended by the span ending at `end` of cost `cost`; false when it
// would hold too many spans.
bool Extend(Partial* p, int32_t end, int32_t cost, bool at_last) {
  if (p->spans + 1 > kMaxSpans || (p->spans + 1 >= kMaxSpans && !at_last) || end > 255) return false;
  p->ends[p->spans++] = static_cast<uint8_t>(end);
  p->cost += cost;
  return true;
}

// Two allowed neighbouring spans of compatible size: P before Q.
bool Combines(const SpanBox& p, const SpanBox& q) {
  const int64_t c = int64_t{RecogMax(p.Height(), q.Height())} * 11 / 10;
  const int64_t wp = p.Width() - 1, wq = q.Width() - 1;
  return q.x1 - p.x0 < 2 * c && wp < c && wq < c && (10 * wp < 9 * c || 10 * wq < 9 * c);
}

}  // namespace

void SpanPreselection(int32_t last, uint8_t* state, uint8_t* table) {
  Ring ring(state + line_state::kScratch);
  for (int32_t i = 0; i <= last; ++i) {
    const bool at_last = i == last;
    // The slot of position i is the one of position i - 7, whose entries
    // the longest span extends: they become position i's first entries in
    // place, and every later entry follows them.
    if (i - 6 >= 1) {
      const int32_t cost = LayoutCost(state, 0, i - 6, i);
      int32_t kept = 0;
      for (int32_t e = 0; e < ring.count(i); ++e) {
        Partial p = ring.Get(i, e);
        if (Extend(&p, i, cost, at_last)) ring.Put(i, kept++, p);
      }
      ring.SetCount(i, kept);
    } else {
      ring.Clear(i);
    }
    for (int32_t j = RecogMax(i - 6, 0); j <= i; ++j) {
      if (j >= 1 && j == i - 6) continue;
      const int32_t cost = LayoutCost(state, 0, j, i);
      if (j == 0) {
        Partial p{0, 0, {}};
        if (Extend(&p, i, cost, at_last)) ring.Add(i, p);
        continue;
      }
      for (int32_t e = 0; e < ring.count(j - 1); ++e) {
        Partial p = ring.Get(j - 1, e);
        if (Extend(&p, i, cost, at_last)) ring.Add(i, p);
      }
    }
  }

  RecogFill(table, 0, 8 * (last + 1));
  for (int32_t e = 0; e < ring.count(last); ++e) {
    const Partial p = ring.Get(last, e);
    int32_t start = 0;
    for (int32_t s = 0; s < p.spans; ++s) {
      const int32_t end = p.ends[s];
      if (end >= start && end - start < 8 && end <= last) table[end * 8 + (end - start)] = 1;
      start = end + 1;
    }
  }
  for (int32_t a = 1; a <= last; ++a) {
    if (table[a * 8] == 0) continue;
    for (int32_t b = 1; b <= 6 && b <= a; ++b) {
      if (table[a * 8 + b] != 0) continue;
      for (int32_t split = 0; split < b; ++split) {
        if (table[a * 8 + split] == 0 || table[(a - split - 1) * 8 + (b - split - 1)] == 0) continue;
        if (Combines(SpanUnion(state, a - b, a - split - 1), SpanUnion(state, a - split, a))) {
          table[a * 8 + b] = 1;
          break;
        }
      }
    }
  }
}

}  // namespace qz::recog
