// The line beam search: turns the classified spans of a segmented line into
// its best readings. Positions are walked left to right; every candidate of
// every span ending at a position extends every path that ended just before
// the span, and each column keeps the N cheapest paths by the weighted sum
// of their classifier, language-model, layout and pair costs. The cheapest
// paths of the last position reached become up to 10 `LineResult`s.
//
// `SearchLine` (line_stages.h) is `SearchLineWith` over `ClassifySpansAt`;
// the tests give it other span classifiers.
#ifndef QZ_SIGNING_RECOG_LINE_SEARCH_H_
#define QZ_SIGNING_RECOG_LINE_SEARCH_H_

#include <cstdint>

namespace qz::recog {

// Answers of the search.
inline constexpr int32_t kSearchDone = 0;
inline constexpr int32_t kSearchModelMissing = 6;
inline constexpr int32_t kSearchNoPath = 7;

// Fills the current span lists of the `LineState` for the spans ending at
// `position`.
using SpanClassifier = void (*)(int32_t position, uint8_t* state);

// Searches positions start .. end (a continued search keeps the paths of
// earlier positions) and collects up to min(max_results, 10) results.
int32_t SearchLineWith(int32_t start, int32_t end, int32_t max_results, uint8_t* state, SpanClassifier classify);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_LINE_SEARCH_H_
