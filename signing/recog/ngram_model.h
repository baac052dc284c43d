// The n-gram language model of the "mls" chunk: a back-off model of order 1
// to 3 over character classes with byte costs (a larger cost is a less
// likely sequence), read in place from the data image. The line recogniser
// keeps a record of it in the `LineState`: the 156-byte header copy whose
// reserved bytes hold the offset of each table from the chunk data.
#ifndef QZ_SIGNING_RECOG_NGRAM_MODEL_H_
#define QZ_SIGNING_RECOG_NGRAM_MODEL_H_

#include <cstdint>

namespace qz::recog {

namespace ngram {
inline constexpr uint32_t kOrder = 0;          // u16, 1 to 3
inline constexpr uint32_t kTopClass = 4;       // u16 V
inline constexpr uint32_t kBreakCounts = 6;    // u16[3] B1, B2, B3
inline constexpr uint32_t kEntryCounts = 16;   // u32[2] C2, C3
inline constexpr uint32_t kTableOffsets = 24;  // u32 per table in the record
inline constexpr uint32_t kHeaderSize = 156;

enum Table : uint32_t {
  kCodes2,
  kCodes3,
  kUnusedBytes,
  kCost2,
  kCost3,
  kBackoff1,
  kBackoff2,
  kSucc1,
  kSucc2,
  kBreaks1,
  kBreaks2,
  kBreaks3,
  kUnigramCost,
  kEndMarker,
  kTableCount
};

// Class ranges with fixed meaning in the scoring rules.
inline constexpr uint16_t kFirstSymbolClass = 20903;
inline constexpr uint16_t kDigitClass = 20943;
inline constexpr uint16_t kFullStopClass = 20924;  // U+FF0E
inline constexpr uint16_t kFirstKoreanSymbolClass = 11527;
inline constexpr int32_t kExcludedCost = 512;
}  // namespace ngram

// A laid-out model: the record in the `LineState` and the chunk data.
struct NgramModel {
  const uint8_t* record;
  const uint8_t* data;
};

// Offsets of every table from the chunk data for the header at `header`, and
// the bytes the model needs up to the end of its unigram costs (the end
// marker is not required). False for an order outside 1 to 3.
bool LayOutNgramTables(const uint8_t* header, uint64_t offsets[ngram::kTableCount], uint64_t* needed);

// Copies the header of the `size` bytes of chunk data into `record` and
// records the table offsets. False, with nothing recorded, when the model
// does not fit its chunk.
bool LoadNgramModel(uint8_t* record, const uint8_t* data, uint32_t size);

// The class of `code` for the language type (`RecogLanguage`); false and
// class 0 when it has none.
bool MapCodeToClass(uint32_t code, uint32_t language, uint16_t* model_class);

// True when one of the classes is among the 16 excluded symbol classes.
bool HasExcludedClass(const uint16_t* classes, int32_t count);

// The first entry of level j + 1 whose history is entry `history` of level j.
uint32_t SuccessorIndex(const NgramModel& model, uint32_t history, int32_t level);

// Cost 0 .. 255 of classes[h] after the history classes[0 .. h - 1].
int32_t NgramLookup(int32_t history, const uint16_t* classes, const NgramModel& model);

// Cost 0 .. 255 of `count` (1 .. 3) classes, oldest first, or 512 for an
// excluded class. `text` holds at least three codes; its third is tested.
// The charges on the Latin and symbol classes of Korean (from 11527 on)
// apply to `language` Korean only: other languages number their own
// characters there.
int32_t NgramScore(const NgramModel& model, const char16_t* text, const uint16_t* classes, int32_t count,
                   int32_t language);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_NGRAM_MODEL_H_
