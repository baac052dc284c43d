// Template classifier: turns the feature vector of one character into at
// most 32 `TemplateCandidate`s of the `CharacterModel`, best first, with
// distinct character codes. A linear projection, a search level chosen from
// the size of the allowed range, a coarse search over cluster centroids, a
// cascade of partial distances that prunes after each stage, and an exact
// re-ranking in blocks. Everything runs in the caller's feature buffer.
#ifndef QZ_SIGNING_RECOG_TEMPLATE_CLASSIFIER_H_
#define QZ_SIGNING_RECOG_TEMPLATE_CLASSIFIER_H_

#include <cstdint>

#include "signing/recog/character_model.h"
#include "signing/recog/engine_records.h"

namespace qz::recog {

// A candidate: template (or cluster) index in the low 16 bits, distance in
// the high 16 bits, so the numeric order is the order by distance, then index.
using TemplateCandidate = uint32_t;
inline constexpr int32_t kClassifierWanted = 32;

inline uint32_t CandidateDistance(TemplateCandidate c) {
  return c >> 16;
}
inline uint32_t CandidateIndex(TemplateCandidate c) {
  return c & 0xFFFF;
}
inline TemplateCandidate MakeCandidate(uint32_t index, uint32_t distance) {
  return distance << 16 | (index & 0xFFFF);
}

// Projects the raw vector at the start of `buffer` (`size` bytes) in place
// into the model's n bytes and, for the nibble metric, writes the nibble
// vector behind them. False when the buffer is too small.
bool TransformFeatures(uint8_t* buffer, int32_t size, const CharacterModel& model);

// Searches the projected buffer of `params` (its work area) with its range
// flags and variant selector; copies at most 32 candidates to `list` and
// returns their number.
int32_t ClassifyTemplates(const CharacterModel& model, const CharParams& params, TemplateCandidate* list);

// The search itself on a projected buffer of `size` bytes; the result (at
// most `wanted` entries) is left at `*result`, which points into the buffer.
int32_t SearchTemplates(const CharacterModel& model, uint8_t* buffer, int32_t size, uint32_t range_flags,
                        uint32_t variant_selector, int32_t wanted, const TemplateCandidate** result);

bool VariantMatches(uint32_t selector, uint32_t group_variant);

// Writes each candidate's template index to `marks`, with bit 30 when the
// template lies in a group listed for U+6F22 and else bit 29 for U+6C49.
void MarkScriptGroups(const TemplateCandidate* list, uint32_t* marks, int32_t count, const CharacterModel& model);

// Keeps the first entry and every later one whose code is above U+0020, not
// U+3005 and not the code of a kept entry (unless either is marked by
// `MarkScriptGroups`, which runs when `with_marks` and count < 128).
int32_t DedupeCandidates(TemplateCandidate* list, int32_t count, const CharacterModel& model, bool with_marks);

// Orders by distance, then index.
void SortCandidates(TemplateCandidate* list, int32_t count);

// Partition selection by distance: afterwards the first k entries are the k
// smallest, in no particular order.
void SelectSmallest(TemplateCandidate* list, int32_t k, int32_t count);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_TEMPLATE_CLASSIFIER_H_
