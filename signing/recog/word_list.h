// The word list: entries grouped by length in a buffer of UTF-16 units, the
// groups kept in ascending length order and moved up in steps of 20 units
// when one runs out of room. Only the first half of the buffer holds
// entries.
#ifndef QZ_SIGNING_RECOG_WORD_LIST_H_
#define QZ_SIGNING_RECOG_WORD_LIST_H_

#include <cstdint>

#include "signing/recog/word_lexicon.h"

namespace qz::recog {

inline constexpr int32_t kMinWordListUnits = 1024;
inline constexpr int32_t kWordListGroupCount = 20;

// Stores the 0-terminated `entry` (2 .. 19 codes) and a line feed in its
// length's group. Answers 0 stored, 1 bad argument (no list or entry, a
// size below 1024 units, a length out of range), 8 no room.
int32_t WordListAdd(char16_t* list, int32_t size, WordListGroups* groups, const char16_t* entry);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_WORD_LIST_H_
