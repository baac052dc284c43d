/*
 * Prices how plausibly runs of segments form characters, and how plausibly two neighbours stand
 * together, by running box features through the linear models and tables of one recorded model.
 * `SetLayoutModel` comes first: it checks the tables and keeps the model's address in the
 * segmentation state, from which the cost functions read it back, answering 255 when there is
 * none. `LayoutCost` also keeps its last span in that state, so `ForgetCachedSpan` must follow a
 * change of segmentation. The two pair costs only read the state.
 */
#include "signing/recog/layout_costs.h"

#include "base/byte_io.h"
#include "signing/recog/layout_features.h"
#include "signing/recog/line_segmentation.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

using namespace layout_model;

// Layout of the cache in the segmentation state.
constexpr uint32_t kModelAddress = seg_state::kLayoutCache;  // pointer bytes
constexpr uint32_t kCachedFirst = seg_state::kLayoutCache + 8;
constexpr uint32_t kCachedLast = seg_state::kLayoutCache + 10;
constexpr uint32_t kCachedCost = seg_state::kLayoutCache + 12;
constexpr uint32_t kCachedFeatures = seg_state::kLayoutCache + 14;
// The cache holds 8 pointer bytes, three 16-bit fields and one 16-bit value per feature. A further
// feature must not push it into the stroke table that follows.
static_assert(kCachedFeatures + 2 * kSpanFeatureCount <= seg_state::kStrokeTable);

inline int32_t Min(int32_t a, int32_t b) {
  return a < b ? a : b;
}
inline int32_t Max(int32_t a, int32_t b) {
  return a > b ? a : b;
}
inline int32_t Clamp(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

// Ideographic comma and full stop, then fullwidth comma and full stop.
bool IsPunctuation(uint32_t code) {
  return code == 0x3001 || code == 0x3002 || code == 0xFF0C || code == 0xFF0E;
}

// The characters 八, 小 and 心, whose strokes stand apart: a gap inside them does not hint at two
// characters.
bool ScoresWithoutGaps(uint32_t code) {
  return code == 0x516B || code == 0x5C0F || code == 0x5FC3;
}

// Where the parts of a recorded model lie.
struct Layout {
  // The parts follow each other without padding: header, n span models, the punctuation and
  // generic models, s x s class-pair models, m code entries of 4 bytes, q pair bytes, then r rows
  // of 512 bytes for each pair byte. With n = 11 and s = 2, `ClassPair(1, 0)` is model 11 + 2 + 2
  // = 15.
  const uint8_t* base;
  int32_t n, s, m, r, q;
  const uint8_t* SpanModel(int32_t i) const { return base + kHeader + linear_model::kSize * static_cast<uint32_t>(i); }
  const uint8_t* Punctuation() const { return SpanModel(n); }
  const uint8_t* Generic() const { return SpanModel(n + 1); }
  const uint8_t* ClassPair(int32_t f, int32_t g) const { return SpanModel(n + 2 + f * s + g); }
  const uint8_t* Codes() const { return SpanModel(n + 2 + s * s); }
  const uint8_t* PairList() const { return Codes() + 4 * static_cast<uint32_t>(m); }
  // A row is 256 int16 values, which is why its callers clamp the index to 0..255.
  const uint8_t* Relation(int32_t h, int32_t row) const {
    return PairList() + q + (static_cast<uint32_t>(h) * r + row) * 512;
  }
  // Counted in 64 bits so that large counts in the header cannot wrap to a small total and pass
  // the size test.
  uint64_t Bytes() const {
    return uint64_t{kHeader} + uint64_t{linear_model::kSize} * (uint64_t(n) + 2 + uint64_t(s) * s) + 4ull * m + q +
           uint64_t(q) * r * 512;
  }
};

Layout Describe(const uint8_t* model) {
  uint32_t n = base::LoadLe32(model + kSpanModels);
  return Layout{model,
                static_cast<int32_t>(n > 0x7FFF ? 0x7FFF : n),
                base::LoadLeI16(model + kClasses),
                base::LoadLeI16(model + kCodes),
                base::LoadLeI16(model + kRows),
                base::LoadLeI16(model + kPairListBytes)};
}

int32_t Terms(const uint8_t* linear) {
  return base::LoadLeI32(linear);
}

// Layout class of `code`: binary search of the code table, 0 when absent.
int32_t LayoutClass(const Layout& l, uint32_t code) {
  // Needs the code table in ascending order. Class 0 doubles as the answer for a code that is not
  // listed.
  int32_t low = 0, high = l.m - 1;
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    uint32_t at = base::LoadLe16(l.Codes() + 4 * mid);
    if (at == code) return base::LoadLe16(l.Codes() + 4 * mid + 2);
    if (at < code) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return 0;
}

// Scores in two stages: the span models turn the features into up to 8 scores, and model 0 weighs
// these together with the raw features.
int32_t SpanScore(const Layout& l, const int32_t* features, int32_t first, int32_t last) {
  int32_t vector[8 + kSpanFeatureCount] = {};
  for (int32_t k = 0; k < kSpanFeatureCount; ++k) vector[8 + k] = features[k];
  // With n = 11, models 1..7 fill slots 0..6, and slot 7 comes from model 8, 9 or 10 for a span of
  // one, two or more segments. With n = 4 the loop does nothing and models 1..3 serve slot 0. An n
  // above 11 would write past the 8 slots.
  for (int32_t i = 0; i <= l.n - 5; ++i) vector[i] = LinearScore(features, kSpanFeatureCount, l.SpanModel(i + 1));
  if (Terms(l.SpanModel(l.n - 3)) >= 1) {
    int32_t length = last - first + 1;
    int32_t model = length == 1 ? l.n - 3 : length == 2 ? l.n - 2 : l.n - 1;
    vector[l.n - 4] = LinearScore(features, kSpanFeatureCount, l.SpanModel(model));
  }
  int32_t cost = LinearScore(vector, 8 + kSpanFeatureCount, l.SpanModel(0));
  // A single segment costs at least 100, however well it scores. A longer span whose squareness
  // feature reaches 128 costs at most 150.
  if (first == last) return Max(cost, 100);
  return features[2] >= 128 ? Min(cost, 150) : cost;
}

}  // namespace

const uint8_t* RecordedLayoutModel(const uint8_t* state) {
  const uint8_t* model = nullptr;
  RecogMove(&model, state + kModelAddress, sizeof(model));
  return model;
}

void ForgetCachedSpan(uint8_t* state) {
  // Reads back as -1, which matches no segment index.
  base::StoreLe16(state + kCachedFirst, 0xFFFF);
  base::StoreLe16(state + kCachedLast, 0xFFFF);
}

bool SetLayoutModel(uint8_t* state, const uint8_t* model, uint32_t size) {
  ForgetCachedSpan(state);
  bool usable = model != nullptr && size >= kHeader;
  if (usable) {
    Layout l = Describe(model);
    // The order matters: the signs are known before `Bytes` multiplies, and the size is proven
    // before the code table is read. `SpanScore` needs n in 4..11, and `VerticalRelationCost`
    // reads rows 0, 1 and 2.
    usable = l.n >= 4 && l.n <= 11 && l.s >= 1 && l.m >= 0 && l.r >= 3 && l.q >= 0 && l.Bytes() <= size;
    // A class of s or more would make `ClassPair` point beyond the class-pair models.
    for (int32_t i = 0; usable && i < l.m; ++i) usable = base::LoadLe16(l.Codes() + 4 * i + 2) < l.s;
  }
  // A refused model is recorded as null, so an earlier model does not stay in use.
  const uint8_t* recorded = usable ? model : nullptr;
  RecogMove(state + kModelAddress, &recorded, sizeof(recorded));
  return usable;
}

int32_t LayoutCost(uint8_t* state, uint32_t code, int32_t first, int32_t last) {
  const uint8_t* model = RecordedLayoutModel(state);
  if (model == nullptr) return 255;
  Layout l = Describe(model);
  int32_t features[kSpanFeatureCount];
  int32_t cost = 0;
  // The search prices one span for many codes, so features and cost of the last span are reused. A
  // span ending at segment 0 is computed afresh on each call.
  if (last != 0 && base::LoadLeI16(state + kCachedFirst) == first && base::LoadLeI16(state + kCachedLast) == last) {
    for (int32_t k = 0; k < kSpanFeatureCount; ++k) features[k] = base::LoadLeI16(state + kCachedFeatures + 2 * k);
    cost = base::LoadLeI16(state + kCachedCost);
  } else {
    SpanFeatures(state, first, last, features);
    cost = SpanScore(l, features, first, last);
    base::StoreLe16(state + kCachedFirst, static_cast<uint16_t>(first));
    base::StoreLe16(state + kCachedLast, static_cast<uint16_t>(last));
    base::StoreLe16(state + kCachedCost, static_cast<uint16_t>(cost));
    for (int32_t k = 0; k < kSpanFeatureCount; ++k) {
      base::StoreLe16(state + kCachedFeatures + 2 * k, static_cast<uint16_t>(features[k]));
    }
  }
  // The changes below touch only the local features. The cache already holds the plain values, so
  // the next code on the same span is unaffected.
  if (ScoresWithoutGaps(code)) {
    features[0] = 128;
    features[5] = 128;
    cost = SpanScore(l, features, first, last);
  }
  // Punctuation has its own model, whose score replaces the span cost; if that model has no terms,
  // the ordinary cost stands.
  if (IsPunctuation(code) && Terms(l.Punctuation()) >= 1) {
    cost = LinearScore(features, kSpanFeatureCount, l.Punctuation());
  }
  return Min(cost, 255);
}

int32_t VerticalRelationCost(const uint8_t* state, int32_t a, int32_t b, int32_t c, uint32_t previous_code,
                             uint32_t code) {
  const uint8_t* model = RecordedLayoutModel(state);
  if (model == nullptr) return 255;
  Layout l = Describe(model);
  int32_t f = LayoutClass(l, previous_code);
  int32_t g = LayoutClass(l, code);
  // Previous class in the high four bits, current class in the low four: classes 2 and 3 look for
  // 0x23. The position found also selects the relation rows.
  uint8_t pair = static_cast<uint8_t>((f << 4) | (g & 15));
  int32_t h = 0;
  while (h < l.q && l.PairList()[h] != pair) ++h;
  if (h == l.q) return 127;
  SpanBox p = SpanUnion(state, a, b);
  SpanBox q = SpanUnion(state, b + 1, c);
  int32_t hp = p.Height(), hq = q.Height();
  // The unit for the offsets. With two classed characters it is the larger box size, with one the
  // height of the character in class 0, and with none the larger height.
  int32_t d = f != 0 && g != 0 ? Max(p.Size(), q.Size()) : f == 0 && g != 0 ? hp : f != 0 ? hq : Max(hp, hq);
  d = Max(d, 1);
  // 128 means equal tops. With d = 64, a second box whose top is 16 greater gives 16 * 128 / 64 +
  // 128 = 160. The bottoms and the middles are scaled the same way.
  int32_t t = Clamp(int64_t{q.y0 - p.y0} * 128 / d + 128, 0, 255);
  int32_t u = Clamp(int64_t{q.y1 - p.y1} * 128 / d + 128, 0, 255);
  int32_t v = Clamp(int64_t{((q.y0 + q.y1 + 1) >> 1) - ((p.y0 + p.y1 + 1) >> 1)} * 128 / d + 128, 0, 255);
  int32_t top = base::LoadLeI16(l.Relation(h, 0) + 2 * t);
  // Punctuation is judged by its top edge alone; other codes take the mean of the three rows.
  if (IsPunctuation(code)) return Clamp(top, 0, 255);
  return Clamp((top + base::LoadLeI16(l.Relation(h, 1) + 2 * u) + base::LoadLeI16(l.Relation(h, 2) + 2 * v)) / 3, 0,
               255);
}

int32_t PairLayoutCost(const uint8_t* state, int32_t a, int32_t b, int32_t c, uint32_t previous_code, uint32_t code) {
  const uint8_t* model = RecordedLayoutModel(state);
  if (model == nullptr) return 255;
  Layout l = Describe(model);
  int32_t f = LayoutClass(l, previous_code);
  int32_t g = LayoutClass(l, code);
  int32_t mode = base::LoadLe16(state + line_state::kSegState + 2);
  const uint8_t* pair_model = nullptr;
  RecogMove(&pair_model, state + seg_state::kPairModel, sizeof(pair_model));
  int32_t p[kPairLayoutFeatureCount];
  PairLayoutFeatures(state, a, b, c, (mode == 3 || mode == 4) && pair_model != nullptr, p);
  int32_t cost = LinearScore(p, kPairLayoutFeatureCount, l.ClassPair(f, g));
  // The weight is in 128ths: with 64, a generic score of 100 adds 50. Zero or less leaves the
  // generic model out.
  int32_t weight = base::LoadLeI16(model + kGenericWeight);
  if (weight > 0) cost += LinearScore(p, kPairLayoutFeatureCount, l.Generic()) * weight / 128;
  return cost;
}

}  // namespace qz::recog
