// Span classification of the line search: at each segment position, every
// run ("span") of 1 to 7 consecutive segments that ends there is read by the
// character recogniser, and its distances become up to 10 candidates with
// costs (`SpanCandidates`). Fixed rules then adjust the candidates: ties,
// a few look-alike codes, the absorption of a punctuation stroke into the
// character before it, the ASCII letters and digits before the line's end,
// and Japanese line-end punctuation.
//
// The `LineState` holds 7 current lists (index k: the span of k + 1
// segments ending at the current position) and 7 previous lists (the same
// at the previous position). A list is 10 entries of (u16 code, u16 cost);
// code 0 ends it.
#ifndef QZ_SIGNING_RECOG_SPAN_CLASSIFICATION_H_
#define QZ_SIGNING_RECOG_SPAN_CLASSIFICATION_H_

#include <cstdint>

namespace qz::recog {

inline constexpr int32_t kSpanListEntries = 10;
inline constexpr int32_t kMaxSpanSegments = 7;

// A `SpanCandidates` list in place.
class SpanList {
 public:
  explicit SpanList(uint8_t* bytes) : bytes_(bytes) {}
  uint16_t code(int32_t j) const;
  uint16_t cost(int32_t j) const;
  void Set(int32_t j, uint32_t code, int64_t cost);  // cost saturated to 0 .. 65535
  void SetCost(int32_t j, int64_t cost);
  // Entries before the first with code 0.
  int32_t Count() const;
  void Clear();
  uint8_t* bytes() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

SpanList CurrentSpanList(uint8_t* state, int32_t k);
SpanList PreviousSpanList(uint8_t* state, int32_t k);

// Empties the current lists, so that the first position a search classifies
// sees no previous lists (they may belong to another segmentation).
void ClearSpanLists(uint8_t* state);

// Fills the current lists for the spans ending at `position`, after copying
// each to its previous list, and lets a punctuation stroke be absorbed.
void ClassifySpansAt(int32_t position, uint8_t* state);

// Classifies segments first .. last into `list`; the number of candidates,
// 0 when the span is too small, too elongated, refused in modes 3 and 4, not
// allowed by the span pre-selection, or not recognised.
int32_t ClassifySpan(int32_t first, int32_t last, SpanList list, uint8_t* state);

// min(max(distance - 22,800, 0) / 4, 10,000).
int32_t DistanceToCost(int32_t distance);

// Tie-break and look-alike rules on the first `n` candidates of a span whose
// union box is `width` wide.
void CandidateRules(SpanList list, int32_t n, int32_t width);

// A punctuation candidate of the one-segment span is absorbed into the
// first longer span whose top candidate, as one character, is no worse
// than the same span without its last segment was at the previous
// position.
void AbsorbPunctuation(int32_t longest, uint8_t* state);

// Before the last position, ASCII codes U+0030 .. U+007A cost 20% more; at
// the last position in Japanese, the second entry becomes the line-end
// punctuation the candidates suggest.
void AdjustForPosition(int32_t position, int32_t end, SpanList list, int32_t language);

// The 863 codes whose characters may carry a punctuation stroke.
bool IsPunctAbsorbingCode(uint32_t code);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_SPAN_CLASSIFICATION_H_
