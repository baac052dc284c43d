// The geometry rules of the character recogniser: fixed pairs of look-alike
// codes (a round mark and a letter O, a comma and a semicolon, "1" and "/",
// ...) between which the stroke count and the size of the trace decide, by
// moving the better-fitting code to the top of the candidate list. A
// candidate is a `TemplateCandidate` whose low 16 bits hold the code.
#ifndef QZ_SIGNING_RECOG_CANDIDATE_RULES_H_
#define QZ_SIGNING_RECOG_CANDIDATE_RULES_H_

#include <cstdint>

#include "signing/recog/character_model.h"

namespace qz::recog {

// Moves `code` to the top when it stands among the first `count` entries at
// a position below `depth`; the entries in front move down one and the code
// takes the distance of the new second entry less 1 (0 stays 0). With
// `force` a code that is absent or too deep replaces the last entry and then
// moves up. Nothing happens, and the answer is true, when `count` or `depth`
// is at most 1; otherwise the answer tells whether the code was moved.
bool PromoteCandidate(uint32_t* candidates, uint32_t code, int32_t depth, int32_t count, bool force);

// What the rules need besides the candidates: the trace and the range test.
struct ShapeRuleInput {
  const int16_t* trace;
  int32_t pairs;
  const CharacterModel* model;
  uint32_t range_flags;
  uint32_t variant_selector;
};

// Applies the rules to the first `count` candidates, in place. Looks at the
// boxes of at most the first 8 strokes.
void ApplyShapeRules(const ShapeRuleInput& input, uint32_t* candidates, int32_t count);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_CANDIDATE_RULES_H_
