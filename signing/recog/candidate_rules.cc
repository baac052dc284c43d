/*
 * Reorders a candidate list by the size and stroke count of the drawn trace, mostly for
 * punctuation marks that look alike. ApplyShapeRules measures the trace once and runs the rules in
 * a fixed order over the caller's list, in place. Most rules look at the current top entry and
 * lift another code above it through PromoteCandidate or MoveToTop, so a rule sees what the
 * earlier ones left on top. An entry packs a code and a distance into one 32-bit value.
 */
#include "signing/recog/candidate_rules.h"

#include <initializer_list>

#include "signing/recog/gesture_strokes.h"
#include "signing/recog/support.h"
#include "signing/recog/template_classifier.h"

namespace qz::recog {
namespace {

constexpr int32_t kRuleStrokes = 8;

bool OneOf(uint32_t code, std::initializer_list<uint32_t> codes) {
  for (uint32_t c : codes) {
    if (c == code) return true;
  }
  return false;
}

// Moves entry `p` to the top with the former top's distance.
void MoveToTop(uint32_t* candidates, int32_t p) {
  // Read before the shift overwrites the entry. With A:10, B:12, C:15 and p = 2 the list becomes
  // C:10, A:10, B:12.
  const uint32_t distance = CandidateDistance(candidates[0]);
  const uint32_t code = CandidateIndex(candidates[p]);
  for (int32_t i = p; i > 0; --i) candidates[i] = candidates[i - 1];
  candidates[0] = MakeCandidate(code, distance);
}

struct TraceShape {
  int32_t strokes;
  StrokeRecord records[kRuleStrokes];
  int32_t width, height, extent;
};

int32_t Width(const StrokeRecord& r) {
  // Both edges count, so a stroke with a single x position has width 1, not 0.
  return r.max_x - r.min_x + 1;
}
int32_t Height(const StrokeRecord& r) {
  return r.max_y - r.min_y + 1;
}

// Joins the boxes of the strokes into one. Without strokes the sizes stay 0, which the small-mark
// rules accept as a tiny shape.
TraceShape MeasureShape(const int16_t* trace, int32_t pairs) {
  TraceShape shape{};
  shape.strokes = StrokeRecords(TracePairs(trace, pairs), shape.records, kRuleStrokes);
  if (shape.strokes == 0) return shape;
  int32_t left = shape.records[0].min_x, top = shape.records[0].min_y;
  int32_t right = shape.records[0].max_x, bottom = shape.records[0].max_y;
  for (int32_t i = 1; i < shape.strokes; ++i) {
    left = RecogMin(left, shape.records[i].min_x);
    top = RecogMin(top, shape.records[i].min_y);
    right = RecogMax(right, shape.records[i].max_x);
    bottom = RecogMax(bottom, shape.records[i].max_y);
  }
  shape.width = right - left + 1;
  shape.height = bottom - top + 1;
  shape.extent = RecogMax(shape.width, shape.height);
  return shape;
}

// Keeps a reference to the input and a pointer to the list, so both must outlive the object. The
// shape is fixed at construction, while the top entry changes as rules run.
class Rules {
 public:
  Rules(const ShapeRuleInput& input, uint32_t* candidates, int32_t count)
      : input_(input), list_(candidates), count_(count), shape_(MeasureShape(input.trace, input.pairs)) {}

  void Run() {
    // A substitution or a round mark can end the run, so the rules after it do not touch the order
    // it chose.
    if (count_ >= 2 && Substitutions()) return;
    TwoStrokes();
    if (RoundMarks()) return;
    Hebrew();
    OneAndSlash();
    CommaAndSemicolon();
    SmallMarks();
    SingleStrokeMarks();
  }

 private:
  uint32_t Top() const { return CandidateIndex(list_[0]); }
  bool Allowed(uint32_t code) const {
    return input_.model->CodeAllowed(static_cast<uint16_t>(code), input_.variant_selector, input_.range_flags);
  }
  // A negative depth means that the whole list is searched.
  bool Promote(uint32_t code, int32_t depth = -1, bool force = false) {
    return PromoteCandidate(list_, code, depth < 0 ? count_ : depth, count_, force);
  }

  // True when the rules end here.
  bool Substitutions() {
    switch (Top()) {
      case 0x4E05:
        Promote('T');
        return true;
      case 0x4E3F:
        // Every code found goes to the top, so the last one found wins: the full-width comma beats
        // the plain one, and both beat the quotes.
        for (uint32_t code : {0x27u, 0x2019u, 0x2Cu, 0xFF0Cu}) Promote(code);
        return true;
      case 0x5345:
        // Forced: the code reaches the top even if the list lacks it, at the cost of the last
        // entry.
        Promote(0x5DDE, -1, true);
        return true;
      case 0x8012:
        // Ends the rules only if the code is among the first three; otherwise the later rules
        // still run. The next case ends them either way.
        return Promote(0x6765, 3);
      case 0x8BD2:
        Promote(0x6CBB, 3);
        return true;
      default:
        return false;
    }
  }

  // A small second stroke below a larger first one: a question mark.
  void TwoStrokes() {
    if (shape_.strokes != 2) return;
    if (!OneOf(Top(), {')', '7', '<', '>', 0x3009, 0x30DE, 0xE81E, 0xFF09, 0xFF1B})) return;
    const StrokeRecord& first = shape_.records[0];
    const StrokeRecord& second = shape_.records[1];
    // y grows downwards, so the second stroke must start below the end of the first. With a first
    // stroke 30 high, a second one of 9 passes (27 < 30) and one of 10 does not.
    if (second.min_y > first.max_y &&
        3 * RecogMax(Height(second), Width(second)) < RecogMax(Height(first), Width(first))) {
      Promote('?');
    }
  }

  bool RoundMarks() {
    if (shape_.strokes > 1 || !OneOf(Top(), {'0', 'O', 'o'}) || shape_.extent > 20) return false;
    // Two separate calls, because joining them with || would skip the second after a success. If
    // both codes are listed, 0x3002 ends up on top.
    bool handakuten = Promote(0x309C);
    bool full_stop = Promote(0x3002);
    return handakuten || full_stop;
  }

  void Hebrew() {
    // Whether this one letter is allowed decides if the rule applies at all.
    if (!Allowed(0x05D0)) return;
    if (Top() == '7' && shape_.strokes == 1) Promote(0x05E8, 5);
    if (!OneOf(Top(), {',', ')'})) return;
    for (int32_t i = 0; i < 6 && i < count_; ++i) {
      uint32_t code = CandidateIndex(list_[i]);
      if (code >= 0x05D0 && code <= 0x05EA) {
        MoveToTop(list_, i);
        return;
      }
    }
  }

  void OneAndSlash() {
    // For a height of 40 this is 35: a '1' wider than that may become a slash, a slash narrower
    // than that may become a '1', and a width of exactly 35 changes neither.
    const int32_t slant = 7 * shape_.height / 8;
    if (Top() == '1') {
      if (shape_.width > slant) Promote('/');
    } else if (Top() == '/') {
      if (shape_.width < slant) Promote('1');
    }
  }

  void CommaAndSemicolon() {
    if (OneOf(Top(), {'\'', ',', 0x2019, 0xFF0C})) {
      if (shape_.strokes != 2) return;
      // The second promotion lands above the first, so the plain form wins over the full-width one
      // where both are listed; the same holds for the commas below.
      Promote(0xFF1B);
      Promote(';');
    } else if (OneOf(Top(), {';', 0xFF1B}) && shape_.strokes == 1) {
      Promote(0xFF0C);
      Promote(',');
    }
  }

  void SmallMarks() {
    const int32_t m = shape_.extent;
    // More than one stroke counts as settled from the start, which switches off the steps below.
    bool done = shape_.strokes > 1;
    if (m <= 8 && shape_.strokes <= 1) {
      for (uint32_t code : {0x00B7u, 0x30FBu, 0x2Eu}) {
        if (!Allowed(code)) continue;
        // The last allowed code of the three ends on top. Each one that was missing pushes the
        // last entry out of the list.
        Promote(code, -1, true);
        done = true;
      }
    }
    if (m <= 11 && !done) {
      bool middle_dot = Promote(0x30FB, 8);
      bool full_stop = Promote('.', 5);
      done = middle_dot || full_stop;
    }
    // Read after the dot steps. Later steps keep testing this value even when a promotion has
    // changed the top, and `done` stops them from acting twice.
    const uint32_t t = Top();
    if (m <= 20 && !done && OneOf(t, {0x005C, 0x0060, 0x3001})) {
      if (Promote(0x3001, 6)) {
        // If both marks are in the first six, 0x30FD ends up above 0x3001.
        Promote(0x30FD, 6);
        done = true;
      }
      if (Promote(0x30FD, 6)) done = true;
    }
    if ((t == '\'' || t == 0x2019) && !done) {
      bool full_comma = Promote(0xFF0C);
      bool comma = Promote(',');
      done = full_comma || comma;
    }
    if (t == 0x0060 && !done) {
      Promote(0x3001, 6);
      Promote(0x30FD, 8);
    }
    if (m <= 30 && !done && OneOf(t, {')', '/', '1', 0xFF09})) {
      if (Allowed(0xFF0C)) {
        Promote(0xFF0C, -1, true);
      } else if (Allowed(',')) {
        Promote(',', -1, true);
      }
    }
  }

  void SingleStrokeMarks() {
    if (shape_.strokes != 1 || !OneOf(Top(), {'!', '?', 'i', 0xFF01, 0xFF1F, 0xFF49})) return;
    // The loop does not stop at a match, so the last match among positions 1 to 4 wins: !, l, x, 1
    // becomes 1, l, !, x.
    for (int32_t i = 1; i <= 4 && i < count_; ++i) {
      if (OneOf(CandidateIndex(list_[i]),
                {'(', ')', ',', '1', 'L', 'l', '{', '|', '}', 0xFF08, 0xFF09, 0xFF0C, 0xFF5B, 0xFF5D})) {
        MoveToTop(list_, i);
      }
    }
  }

  const ShapeRuleInput& input_;
  uint32_t* list_;
  int32_t count_;
  TraceShape shape_;
};

}  // namespace

bool PromoteCandidate(uint32_t* candidates, uint32_t code, int32_t depth, int32_t count, bool force) {
  // Answers true without looking for the code. For a list of one entry a caller therefore sees
  // success although nothing moved, which is enough for RoundMarks to end the run.
  if (count <= 1 || depth <= 1) return true;
  int32_t p = 0;
  while (p < count && CandidateIndex(candidates[p]) != code) ++p;
  if (p == count || p >= depth) {
    if (!force) return false;
    // The last entry is given up to make room, so the count stays the same. The forced calls above
    // search the whole list, so for them the code is truly absent here.
    p = count - 1;
  }
  for (int32_t i = p; i > 0; --i) candidates[i] = candidates[i - 1];
  // After the shift, entry 1 is the former top unless the code was there already. A:40, B:45, C:50
  // with C promoted becomes C:39, A:40, B:45; a distance of 0 stays 0 instead of wrapping.
  const uint32_t second = CandidateDistance(candidates[1]);
  candidates[0] = MakeCandidate(code, second > 0 ? second - 1 : 0);
  return true;
}

void ApplyShapeRules(const ShapeRuleInput& input, uint32_t* candidates, int32_t count) {
  // The rules read the top entry without checking, so an empty list must stop here.
  if (count <= 0) return;
  Rules(input, candidates, count).Run();
}

}  // namespace qz::recog
