// Word lexicons: tries of words read in place from the data image (the system
// lexicon of the "SLM" block's "mse" chunk and each "WORD" section). The line
// search asks whether the characters it just read form a word, a prefix of
// longer words, or both, and which entries follow a word.
//
// Layout: a 20-byte header (not read), a level table of 16 x 256 u32 region
// offsets counted from byte 20, then 3-byte nodes (flag byte, u16 code).
// Level 0 of a bucket (the high byte of a word's first code) lists first
// codes in ascending order; levels 1 to 14 hold sibling groups in the order
// of their parents; level 15 holds suffix lists (codes 16 and on) for the
// level-14 nodes with children. The lexicon is outside input: every read is
// checked against its size, and a walk that leaves the bytes finds nothing.
#ifndef QZ_SIGNING_RECOG_WORD_LEXICON_H_
#define QZ_SIGNING_RECOG_WORD_LEXICON_H_

#include <cstdint>

namespace qz::recog {

namespace lexicon {
inline constexpr uint32_t kHeaderBytes = 20;
inline constexpr uint32_t kLevels = 16;
inline constexpr uint32_t kBuckets = 256;
inline constexpr uint32_t kNodesStart = kHeaderBytes + kLevels * kBuckets * 4;
inline constexpr uint32_t kNodeBytes = 3;
inline constexpr uint32_t kSuffixLevel = 15;
inline constexpr int32_t kMaxStepCodes = 19;

// Node flag bits.
inline constexpr uint8_t kHasChildren = 0x80;
inline constexpr uint8_t kNotAWord = 0x40;
inline constexpr uint8_t kLastInGroup = 0x20;
inline constexpr uint8_t kExtensionFollows = 0x10;
// Bit 0: on a node, the suffix comparison's extension mark; on the unit
// behind a node, the group and suffix walks' extension mark.
inline constexpr uint8_t kExtensionMark = 0x01;

// Lookup results.
inline constexpr int32_t kPrefix = 1;
inline constexpr int32_t kEntry = 2;

// The code that links a word to its followers.
inline constexpr char16_t kFollowerLink = u'$';

// LexEnumerate statuses.
inline constexpr int32_t kDone = 0;
inline constexpr int32_t kBadArgument = 1;
inline constexpr int32_t kListFull = 4;
inline constexpr int32_t kNoRoom = 8;
}  // namespace lexicon

// A lexicon's bytes. One shorter than its level table is no lexicon.
struct WordLexicon {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// True when `lexicon` has its whole level table.
bool HasLevelTable(const WordLexicon& lexicon);

// Where the line search stands in one lexicon: the node of the last matched
// code (an offset from the lexicon start, 0 = none), its level (0 .. 14; 0
// is an empty cursor), the bucket, and a spare word carried along.
struct LexCursor {
  uint32_t node = 0;
  int32_t depth = 0;
  int32_t bucket = 0;
  uint32_t spare = 0;
};
static_assert(sizeof(LexCursor) == 16);

// The result flags of the first `n` (1 .. 19) codes, continuing from the
// cursor, which then stands on the node of the last code. From 16 codes on
// the cursor keeps its level-14 node and each step matches the whole suffix.
// 0 and an untouched cursor for `n` out of range or no lexicon.
int32_t LexStep(const WordLexicon& lexicon, const char16_t* codes, int32_t n, LexCursor* cursor);

// The result flags of the 0-terminated `codes` looked up from the root; the
// node of the last code goes to `node` and the first code's bucket to
// `bucket` (either may be null).
int32_t LexLookup(const WordLexicon& lexicon, const char16_t* codes, uint32_t* node, int32_t* bucket);

// The result flags of `n` codes of which codes[0 .. depth] led to `node` on
// level `depth` (15: a node of a suffix list) in `bucket`; the node of code
// n - 1 goes to `found` (may be null).
int32_t LexContinue(const WordLexicon& lexicon, const char16_t* codes, int32_t n, uint32_t node, int32_t depth,
                    int32_t bucket, uint32_t* found);

// The groups of a word list: entries of length g + 2 (2 .. 19) hold
// counts[g] entries of g + 3 units (the codes and a line feed) from unit
// starts[g] on. starts[19] marks the end of the used part.
struct WordListGroups {
  uint16_t starts[20];
  uint16_t counts[20];
};

// Adds every entry below `node` (on level `depth`, in `bucket`) to the word
// list in stored order, depth first: `prefix` (0-terminated) followed by the
// codes met below the start node, for each word shorter than 18 codes in
// all. `suffix` holds kEnumerateSuffixUnits units of scratch; `added` counts
// the entries stored. Answers a lexicon:: status.
inline constexpr int32_t kEnumerateSuffixUnits = 32;
int32_t LexEnumerate(const WordLexicon& lexicon, uint32_t node, const char16_t* prefix, int32_t start_depth,
                     char16_t* suffix, char16_t* list, int32_t list_size, int32_t* added, WordListGroups* groups,
                     int32_t depth, int32_t bucket);

// The followers of the word that `cursor` reached with `prefix` (the word
// and "$"): enumerates below the cursor into the module's word list and
// points `followers` at the follower part of the first entry of the
// shortest group. Answers its length, or 0 when there is none or the list
// overflowed. One recognition at a time: the list is shared module storage.
int32_t LexFollowers(const WordLexicon& lexicon, const LexCursor& cursor, const char16_t* prefix,
                     const char16_t** followers);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_WORD_LEXICON_H_
