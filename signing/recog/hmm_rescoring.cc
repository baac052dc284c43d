/*
 * Blends template distances with model scores for up to 32 candidates and sorts them by the
 * result. HmmRescoring unpacks the candidates into the HmmRescoringArea, folds their codes to the
 * ones whose models are used, has HmmVerifier score the fitted trace, and packs the new order
 * back. `scores` holds n codes followed by n values and keeps the incoming order throughout, while
 * CandidateOrder moves codes, distances, marks and origins together. The order of steps matters:
 * group scores are shared before the best is picked, excluded entries are fitted after the sort,
 * and the top rules run last.
 */
#include "signing/recog/hmm_rescoring.h"

#include "base/byte_io.h"
#include "signing/recog/hmm_verifier.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

// Replaces the code of an excluded candidate in `scores`. BestRanked skips it, and as it belongs
// to no equivalence group it also ends a run in ShareGroupScores.
constexpr uint32_t kExcludedCode = 0x0000FFFF;
constexpr uint32_t kTemplateIndexMask = 0x0FFFFFFF;
constexpr int32_t kDefaultWeight = 220;

// Codes outside the three ranges of IsHmmEligible that are accepted all the same. The list is
// scanned from end to end, so its order does not matter.
constexpr uint16_t kExtraEligible[] = {0xE816, 0xE817, 0xE818, 0xE81E, 0xE826, 0xE82B, 0xE82C, 0xE831, 0xE832, 0xE83B,
                                       0xE843, 0xE854, 0xE855, 0xE864, 0xF92C, 0xF979, 0xF995, 0xF9E7, 0xF9F1, 0xFA0C,
                                       0xFA0D, 0xFA0E, 0xFA0F, 0xFA11, 0xFA13, 0xFA14, 0xFA18, 0xFA1F, 0xFA20, 0xFA21,
                                       0xFA23, 0xFA24, 0xFA27, 0xFA28, 0xFA29, 0xFFE1, 0xFFE5};

// One folding step: `from` is scored with the model of `to`. The result is not looked up again.
struct Alias {
  uint16_t from;
  uint16_t to;
};
constexpr Alias kAliases[] = {{'\'', ','},   {'.', 0x3001},    {'_', '-'},       {'c', 'C'},
                              {'o', 'O'},    {'u', 'U'},       {0x00B7, 0x3001}, {0x2014, 0x4E00},
                              {0x2019, ','}, {0x2018, 0x005C}, {0x3014, '['},    {0x3015, ']'}};

// Codes that one model stands for; a run of them shares its best score.
constexpr uint16_t kEquivalenceGroups[16][4] = {{'-', 0x4E00, '_', 0x2014},
                                                {0x53E3, 0x56D7, 0x30ED},
                                                {'0', 'O', 'o', 0x3002},
                                                {'p', 'P'},
                                                {'c', 'C'},
                                                {'s', 'S'},
                                                {0x5DE5, 0x30A8},
                                                {0x624D, 0x30AA},
                                                {0x529B, 0x30AB},
                                                {0x5915, 0x30BF},
                                                {0x535C, 0x30C8},
                                                {0x53C8, 0x30CC},
                                                {0x516B, 0x30CF},
                                                {0x6728, 0x30DB},
                                                {0x513F, 0x30EB},
                                                {0x5341, '+'}};

// Group of `code` (0..15), or -1.
int32_t EquivalenceGroup(uint32_t code) {
  // Shorter groups are padded with zeros, so without this test code 0 would match the padding of
  // group 1.
  if (code == 0) return -1;
  for (int32_t g = 0; g < 16; ++g) {
    for (uint16_t member : kEquivalenceGroups[g]) {
      if (member == code) return g;
    }
  }
  return -1;
}

bool IsSeparator(const int16_t* p) {
  return p[0] == -1 && p[1] == 0;
}
bool IsEnd(const int16_t* p) {
  return p[0] == -1 && p[1] == -1;
}

// Clamps a coordinate to 0..253, the range ExtractObservations expects.
int16_t Fit(int64_t v) {
  return static_cast<int16_t>(v < 0 ? 0 : (v > 253 ? 253 : v));
}

// The table is a little-endian count k, then k first indices, then k lengths. A range is half
// open: first 100 with length 5 covers 100 to 104. The sums are 64-bit so that first + length
// cannot wrap.
bool Excluded(const uint8_t* table, uint32_t mark) {
  if (table == nullptr) return false;
  uint32_t k = base::LoadLe32(table);
  uint64_t index = mark & kTemplateIndexMask;
  for (uint32_t j = 0; j < k; ++j) {
    uint64_t first = base::LoadLe32(table + 4 + 4 * uint64_t{j});
    uint64_t length = base::LoadLe32(table + 4 + 4 * (uint64_t{k} + j));
    if (index >= first && index < first + length) return true;
  }
  return false;
}

// The candidates as the stage reorders them; entries at excluded positions
// never move.
class CandidateOrder {
 public:
  CandidateOrder(HmmRescoringArea* area, int32_t n, const bool* excluded) : area_(area), n_(n), excluded_(excluded) {}

  // Stable selection by distance over the positions that take part.
  void SortByDistance() {
    for (int32_t p = 0; p < n_; ++p) {
      if (excluded_[p]) continue;
      int32_t best = p;
      for (int32_t q = p + 1; q < n_; ++q) {
        // The strict comparison keeps the earliest of equal distances, which makes the sort
        // stable.
        if (!excluded_[q] && area_->distances[q] < area_->distances[best]) best = q;
      }
      // Walks the best entry up to p by swaps between neighbouring positions that take part, so
      // the entries it passes keep their order. The inner loop stops at p at the latest, because p
      // itself is not excluded. With distances 30, excluded, 10, 20 the first pass gives 10,
      // excluded, 30, 20.
      for (int32_t q = best; q > p; --q) {
        int32_t r = q - 1;
        while (excluded_[r]) --r;
        Swap(r, q);
        q = r + 1;
      }
    }
  }

  // Gives each excluded position a distance between its neighbours'.
  void FitExcluded() {
    for (int32_t p = 0; p < n_; ++p) {
      if (!excluded_[p]) continue;
      int32_t before = p - 1;
      while (before >= 0 && excluded_[before]) --before;
      int32_t after = p + 1;
      while (after < n_ && excluded_[after]) ++after;
      int64_t& own = area_->distances[p];
      bool has_before = before >= 0;
      bool has_after = after < n_;
      if (has_before && has_after) {
        int64_t d = area_->distances[before];
        int64_t c = area_->distances[after];
        // A distance already between the neighbours stays; otherwise it becomes their mean.
        // Between 100 and 201, an own distance of 50 becomes 150. At either end of the list only
        // the one neighbour limits it, and with no neighbour taking part nothing changes.
        if (own < d || own > c) own = (d + c) / 2;
      } else if (has_before) {
        if (own < area_->distances[before]) own = area_->distances[before];
      } else if (has_after) {
        if (own > area_->distances[after]) own = area_->distances[after];
      }
    }
  }

  int32_t FindCode(uint32_t code) const {
    for (int32_t p = 0; p < n_; ++p) {
      if (area_->codes[p] == code) return p;
    }
    return -1;
  }
  // Finds a candidate by its incoming index, which still identifies it after sorting when two
  // candidates carry the same code.
  int32_t FindOrigin(int32_t origin) const {
    for (int32_t p = 0; p < n_; ++p) {
      if (area_->origins[p] == origin) return p;
    }
    return -1;
  }

  // Moves entry `p` to the top with the former top's distance.
  void Promote(int32_t p) {
    // Covers both an entry already on top and the -1 of a failed search, so callers can pass a
    // search result directly.
    if (p <= 0) return;
    int64_t top_distance = area_->distances[0];
    // Shifts the entries above p down by one, excluded positions included. `excluded_` is indexed
    // by position and no longer fits the entries afterwards, so sorting and fitting must be
    // finished before the first promotion.
    for (int32_t q = p; q > 0; --q) Swap(q - 1, q);
    area_->distances[0] = top_distance;
  }

  uint32_t TopCode() const { return area_->codes[0]; }

 private:
  void Swap(int32_t a, int32_t b) {
    uint32_t code = area_->codes[a];
    area_->codes[a] = area_->codes[b];
    area_->codes[b] = code;
    int64_t distance = area_->distances[a];
    area_->distances[a] = area_->distances[b];
    area_->distances[b] = distance;
    uint32_t mark = area_->marks[a];
    area_->marks[a] = area_->marks[b];
    area_->marks[b] = mark;
    int32_t origin = area_->origins[a];
    area_->origins[a] = area_->origins[b];
    area_->origins[b] = origin;
  }

  HmmRescoringArea* area_;
  int32_t n_;
  const bool* excluded_;
};

// Position of the best HMM score among the positions that take part (the
// first of equal ones), or -1.
int32_t BestRanked(const uint32_t* scores, int32_t n) {
  // The values are stored unsigned but hold signed scores, hence the casts.
  int32_t best = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (scores[i] == kExcludedCode) continue;
    if (best < 0 || static_cast<int32_t>(scores[n + i]) < static_cast<int32_t>(scores[n + best])) best = i;
  }
  return best;
}

// Gives the first unbroken run of candidates from one group the lowest score in that run. Later
// runs stay as they are, even if the first has a single member. Codes '0', 'O', 0x56D7 with scores
// 700, 500, 300 become 500, 500, 300.
void ShareGroupScores(uint32_t* scores, int32_t n) {
  int32_t first = 0;
  while (first < n && EquivalenceGroup(scores[first]) < 0) ++first;
  if (first == n) return;
  int32_t group = EquivalenceGroup(scores[first]);
  int32_t end = first;
  int32_t lowest = static_cast<int32_t>(scores[n + first]);
  while (end < n && EquivalenceGroup(scores[end]) == group) {
    lowest = RecogMin(lowest, static_cast<int32_t>(scores[n + end]));
    ++end;
  }
  for (int32_t i = first; i < end; ++i) scores[n + i] = static_cast<uint32_t>(lowest);
}

// The rules run in sequence and each sees the top left by the one before, so a later rule wins. A
// lowercase letter that came in first therefore ends on top whatever the blend or the earlier
// rules chose.
void KeepTopRules(CandidateOrder* order, uint32_t incoming_top, uint32_t ranked_first_code, int32_t ranked_first) {
  if (order->TopCode() == 0x5DE8 && incoming_top == 'E') order->Promote(order->FindCode('E'));
  if (order->TopCode() == '=' && incoming_top == 0x4E8C) order->Promote(order->FindCode(0x4E8C));
  if (ranked_first >= 0 && (ranked_first_code == '-' || ranked_first_code == '_' || ranked_first_code == 0x2014 ||
                            ranked_first_code == 0x4E00)) {
    // Searches by origin because `ranked_first_code` is a folded code, which may differ from the
    // candidate's own.
    order->Promote(order->FindOrigin(ranked_first));
  }
  if (order->TopCode() != 0x767D && incoming_top == 0x767D) order->Promote(order->FindCode(0x767D));
  if (incoming_top >= 'a' && incoming_top <= 'z') order->Promote(order->FindCode(incoming_top));
}

}  // namespace

bool IsHmmEligible(uint32_t code) {
  if ((code >= 0x3400 && code <= 0x9FA5) || (code >= 0x21 && code <= 0x7E) || (code >= 0x2014 && code <= 0x3014)) {
    return true;
  }
  for (uint16_t extra : kExtraEligible) {
    if (extra == code) return true;
  }
  return false;
}

uint32_t HmmLookupCode(uint32_t code) {
  // Full-width forms drop to ASCII, 0xFF21 to 0x41 for example. They return before the alias
  // table, so full-width 'c' stays 'c' while plain 'c' becomes 'C'.
  if (code >= 0xFF01 && code <= 0xFF5E) return code - 0xFEE0;
  for (const Alias& alias : kAliases) {
    if (alias.from == code) return alias.to;
  }
  return code;
}

int32_t PrepareHmmTrace(int16_t* copy, const int16_t* trace, int32_t pairs) {
  int32_t i = 0;
  while (i < pairs && IsSeparator(trace + 2 * i)) ++i;
  if (i == pairs || IsEnd(trace + 2 * i)) return 0;
  int32_t x0 = INT16_MAX, x1 = INT16_MIN, y0 = INT16_MAX, y1 = INT16_MIN;
  int32_t copied = 0;
  // Stops one pair short of the buffer to leave room for the end marker.
  for (; i < pairs && copied < kHmmTracePoints - 1 && !IsEnd(trace + 2 * i); ++i) {
    const int16_t* p = trace + 2 * i;
    copy[2 * copied] = p[0];
    copy[2 * copied + 1] = p[1];
    ++copied;
    if (IsSeparator(p)) continue;
    x0 = RecogMin(x0, p[0]);
    x1 = RecogMax(x1, p[0]);
    y0 = RecogMin(y0, p[1]);
    y1 = RecogMax(y1, p[1]);
  }
  if (!IsSeparator(copy + 2 * (copied - 1))) {
    // With 2,047 pairs copied, the stroke end and the end marker need two places but one is left,
    // so the last point gives way.
    if (copied == kHmmTracePoints - 1) --copied;
    copy[2 * copied] = -1;
    copy[2 * copied + 1] = 0;
    ++copied;
  }
  copy[2 * copied] = -1;
  copy[2 * copied + 1] = -1;
  ++copied;
  if (x1 < 254 && y1 < 254) return copied;
  int32_t width = x1 - x0 + 1;
  int32_t height = y1 - y0 + 1;
  bool centre = width < 254 && height < 254;
  int32_t shift = 0;
  int32_t g = RecogMax(width, height);
  // Halves the longer side until it fits, and shifts both axes by the same amount to keep the
  // proportions. A 600 by 100 box gives g = 150 and shift = 2; x then runs from 127 - 75 = 52 to
  // 52 + (599 >> 2) = 201.
  while (!centre && g > 254) {
    g /= 2;
    ++shift;
  }
  // Leaves out the end marker, which would otherwise be moved like a point and no longer end the
  // trace.
  for (int32_t k = 0; k + 1 < copied; ++k) {
    int16_t* p = copy + 2 * k;
    if (IsSeparator(p)) continue;
    if (centre) {
      p[0] = Fit(p[0] + 127 - (x0 + x1) / 2);
      p[1] = Fit(p[1] + 127 - (y0 + y1) / 2);
    } else {
      p[0] = Fit(127 - g / 2 + ((p[0] - x0) >> shift));
      p[1] = Fit(127 - g / 2 + ((p[1] - y0) >> shift));
    }
  }
  return copied;
}

bool HmmRescoring(const int16_t* trace, int32_t pairs, uint8_t* work, size_t work_size, uint32_t* candidates,
                  uint32_t* marks, int32_t n, const uint8_t* exclusions, const uint8_t* block, int32_t weight) {
  uintptr_t address = reinterpret_cast<uintptr_t>(work);
  // Bytes to the next aligned address, 0 when `work` is already aligned.
  size_t skip = (alignof(HmmRescoringArea) - address % alignof(HmmRescoringArea)) % alignof(HmmRescoringArea);
  if (work == nullptr || work_size < skip + sizeof(HmmRescoringArea)) return false;
  auto* area = reinterpret_cast<HmmRescoringArea*>(work + skip);
  n = RecogMin(n, kHmmRescoredCandidates);
  if (n <= 0) return true;

  int32_t trace_pairs = trace == nullptr ? 0 : PrepareHmmTrace(area->trace, trace, pairs);
  uint32_t* scores = area->scores;
  bool excluded[kHmmRescoredCandidates] = {};
  for (int32_t i = 0; i < n; ++i) {
    area->codes[i] = candidates[i] & 0xFFFF;
    area->distances[i] = candidates[i] >> 16;
    area->marks[i] = marks[i];
    area->origins[i] = i;
    area->lookup_codes[i] = HmmLookupCode(area->codes[i]);
    scores[i] = area->lookup_codes[i];
    // Starting from the template distance means that a value left unscored blends back to the same
    // distance, since the two weights add up to 256.
    scores[n + i] = static_cast<uint32_t>(area->distances[i]);
  }
  // A space as the first candidate skips the verifier, so the values remain template distances.
  bool verify = area->codes[0] != 0x20;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t code = scores[i];
    if (!IsHmmEligible(code)) {
      scores[i] = kHmmUnscoredCode;
      if (verify) scores[n + i] = 0;
    }
    // 0x738B and 0x7389 stay in the ranking even when their template lies in an excluded range.
    // `code` was read before the eligibility test, so the comparison sees the folded code.
    if (Excluded(exclusions, marks[i]) && code != 0x738B && code != 0x7389) {
      scores[i] = kExcludedCode;
      excluded[i] = true;
    }
  }
  if (verify) {
    RecogMove(area->verified, scores, 8 * n);
    HmmVerifier(&area->workspace, area->trace, trace_pairs, area->verified, n, block);
    RecogMove(scores, area->verified, 8 * n);
  }
  ShareGroupScores(scores, n);
  if (weight == 0) weight = kDefaultWeight;

  int32_t ranked_first = BestRanked(scores, n);
  uint32_t ranked_first_code = ranked_first >= 0 ? area->lookup_codes[ranked_first] : 0;
  for (int32_t i = 0; i < n; ++i) {
    int64_t score = static_cast<int32_t>(scores[n + i]);
    // With weight 220, score 1000 and distance 400 this is (36 * 1000 + 220 * 400) >> 8 = 484.
    // Excluded entries are blended too, and FitExcluded then corrects them where they break the
    // order.
    area->distances[i] = ((256 - int64_t{weight}) * score + int64_t{weight} * area->distances[i]) >> 8;
  }
  CandidateOrder order(area, n, excluded);
  order.SortByDistance();
  order.FitExcluded();
  KeepTopRules(&order, candidates[0] & 0xFFFF, ranked_first_code, ranked_first);

  for (int32_t i = 0; i < n; ++i) {
    int64_t distance = area->distances[i];
    // The distance must fit the high 16 bits of the packed candidate.
    distance = distance < 0 ? 0 : (distance > 65535 ? 65535 : distance);
    candidates[i] = static_cast<uint32_t>(distance) << 16 | area->codes[i];
    marks[i] = area->marks[i];
  }
  return true;
}

}  // namespace qz::recog
