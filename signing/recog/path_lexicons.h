// The lexicon steps of the line search. Each extension of a path steps the
// path's cursors with its newest characters: the system lexicon ("mse")
// marks where words end and lends the followers of a complete word a lower
// cost in the span lists of the position; the WORD lexicons lower the
// language-model cost of the pairs inside a word they hold.
#ifndef QZ_SIGNING_RECOG_PATH_LEXICONS_H_
#define QZ_SIGNING_RECOG_PATH_LEXICONS_H_

#include <cstdint>

#include "signing/recog/line_paths.h"
#include "signing/recog/ngram_model.h"
#include "signing/recog/word_lexicon.h"

namespace qz::recog {

inline constexpr int32_t kMaxWordLexicons = 16;

struct PathLexicons {
  WordLexicon system;  // data null when the block has none
  WordLexicon words[kMaxWordLexicons];
  int32_t word_count = 0;
};

// The WORD-lexicon adjustments of the "dpf" parameters (P6, P7, P8).
struct WordAdjustments {
  int32_t threshold, floor, bonus;
};

// The n-gram score of the codes `a` and `b` (classes of the language) with
// `text` as the text argument.
int32_t PairScore(const NgramModel& model, const char16_t* text, char16_t a, char16_t b, int32_t language);

// The system-lexicon window of `child` (extended from `parent` by the span
// first .. position): it continues while the characters are a prefix of a
// word and restarts behind a complete word or a mismatch; a complete word
// with followers boosts them in the current span lists.
void LexiconStep(const LinePath& parent, LinePath* child, int32_t first, int32_t position, const WordLexicon& system,
                 uint8_t* state);

// The WORD-lexicon cursors of `child`: copied from the parent's (extra
// nodes from the node pool), stepped, and their answer turned into
// language-model cost adjustments.
void WordLexiconStep(const LinePath& parent, LinePath* child, const PathLexicons& lexicons, const NgramModel& model,
                     int32_t language, const WordAdjustments& adjust, uint8_t* state);

// Lowers the costs of the `n` follower codes in current span list `k` (0 ..
// 6): through the list's first or second entry, or by placing the first
// follower. `a` is the word's mean cost, `m` its length, `r1` and `r2` the
// ranks of its last two characters' candidates. Each list keeps the offset
// between its first two costs once it is first lowered.
void FollowerBoost(int32_t k, const char16_t* followers, int32_t n, int32_t a, int32_t m, int32_t r1, int32_t r2,
                   uint8_t* state);

// Forgets the saved offsets (at every position).
void ClearFollowerOffsets();

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_PATH_LEXICONS_H_
