// Layout of the `LineState`: everything the line recogniser keeps between
// calls, in the line area of the caller's work memory. The line area is only
// 4-aligned, so fields are read and written through base/byte_io.h and the
// `LineParams` copy is moved in and out bytewise. References into the line
// area are u32 offsets from its start (0 = none); references into the chunk
// block are u32 offsets from the block's start (0 = none).
#ifndef QZ_SIGNING_RECOG_LINE_STATE_H_
#define QZ_SIGNING_RECOG_LINE_STATE_H_

#include <cstdint>

#include "base/byte_io.h"
#include "signing/recog/engine_records.h"

namespace qz::recog {
namespace line_state {

// The `LineParams` copy, the place of the span copy in the work pool (u32)
// and a second copy of the range flags.
inline constexpr uint32_t kParams = 0;
inline constexpr uint32_t kParamsRoom = 156;
inline constexpr uint32_t kSpanCopy = 156;
inline constexpr uint32_t kRangeFlagsCopy = 160;

// Chunk references (offsets from the chunk block).
inline constexpr uint32_t kChunkSystemLexicon = 164;  // "mse"
inline constexpr uint32_t kChunkTne = 168;
inline constexpr uint32_t kChunkNgram = 172;  // "mls"
inline constexpr uint32_t kChunkDzo = 176;
inline constexpr uint32_t kChunkLayoutModel = 180;    // "msg"
inline constexpr uint32_t kChunkSegmentPairs = 184;   // "gsg"
inline constexpr uint32_t kChunkLayoutParams2 = 188;  // "dpf" + 0x00, modes 1 and 2
inline constexpr uint32_t kChunkLayoutParams4 = 192;  // "dpf" + 0x15, modes 3 and 4
inline constexpr uint32_t kSelectedLayoutParams = 196;
inline constexpr uint32_t kAllowedSpans = 200;  // offset in the line area, 0 when not computed for this search
inline constexpr uint32_t kWalkMode = 204;      // u16, the mode the last complete walk saw
inline constexpr uint32_t kFirstChunkRef = kChunkSystemLexicon;
inline constexpr uint32_t kChunkRefCount = 10;

// The `NgramModel` record: header copy with table offsets (ngram_model.h).
inline constexpr uint32_t kNgramModel = 208;
inline constexpr uint32_t kNgramModelSize = 156;

// The segmentation state, then the candidate area: the character
// recogniser's output for one span and 7 current and 7 previous
// `SpanCandidates` lists of 10 (u16 code, u16 cost) entries.
inline constexpr uint32_t kSegState = kNgramModel + kNgramModelSize;
inline constexpr uint32_t kSegSecondPass = kSegState;  // u16, the first field of the segmentation state
inline constexpr uint32_t kSpanListBytes = 40;
inline constexpr uint32_t kCandidateArea = 28956 - CharacterCandidatesBytes(kMaxCandidates) - 14 * kSpanListBytes;
inline constexpr uint32_t kCurrentSpanLists = kCandidateArea + CharacterCandidatesBytes(kMaxCandidates);
inline constexpr uint32_t kPreviousSpanLists = kCurrentSpanLists + 7 * kSpanListBytes;

// Scratch up to the results: the segmentation's work areas, the span
// pre-selection's ring and the character recogniser's work area all start
// at its beginning; each is used only once the one before is done.
inline constexpr uint32_t kScratch = 28956;
inline constexpr uint32_t kRecogniserWorkBytes = kLineResultsOffset - kScratch;

// Results (engine_records.h) and the trace state behind them.
inline constexpr uint32_t kResults = kLineResultsOffset;
inline constexpr uint32_t kResultCount = kLineResultCountOffset;  // u8
inline constexpr uint32_t kTraceEnded = kResultCount + 1;         // u8
inline constexpr uint32_t kBeamWidth = kResultCount + 2;          // u8
inline constexpr uint32_t kSearchStopped = kResultCount + 3;      // u8
inline constexpr uint32_t kCoveredPositions = kResultCount + 4;   // u16
inline constexpr uint32_t kLanguage = kResultCount + 6;           // u16
inline constexpr uint32_t kPairCount = kResultCount + 8;          // u32
inline constexpr uint32_t kEntryMarker = kResultCount + 12;       // u32
inline constexpr uint32_t kPoolNext = kResultCount + 16;          // u32
inline constexpr uint32_t kPoolUsed = kResultCount + 20;          // u32
inline constexpr uint32_t kRing = kResultCount + 24;              // u32
inline constexpr uint32_t kNodePool = kResultCount + 28;          // u32
inline constexpr uint32_t kFreeNodes = kResultCount + 32;         // u32, head of the free list
inline constexpr uint32_t kWordLexiconCount = kResultCount + 36;  // u32; the array is in the params copy
inline constexpr uint32_t kTrace = kResultCount + 40;             // the trace's address, pointer bytes
inline constexpr uint32_t kFixedPartEnd = 66948;

static_assert(kRecogniserWorkBytes == 36864, "the character recogniser's work area in line mode");
static_assert(kResults + 10 * line_result::kSize + 48 == kFixedPartEnd, "results and trace state end the fixed part");
static_assert(kSegState % 4 == 0 && kCandidateArea % 4 == 0 && kScratch % 4 == 0);
static_assert(kSegState < kCandidateArea);
static_assert(kTrace + sizeof(const int16_t*) <= kFixedPartEnd);

// The copy of a span's points that the character recogniser reads: at most
// 1,020 pairs, the last replaced by the end pair.
inline constexpr int32_t kSpanCopyPairs = 1020;

// `LinePath` (164 bytes), `CursorNode` (24 bytes) and `PathColumn`.
namespace path {
inline constexpr uint32_t kMeanCost = 0;        // i16
inline constexpr uint32_t kLanguageCost = 2;    // i16
inline constexpr uint32_t kLayoutCost = 4;      // i16
inline constexpr uint32_t kPairCost = 6;        // i16
inline constexpr uint32_t kLastCost = 8;        // i16
inline constexpr uint32_t kWindowSegment = 10;  // i16
inline constexpr uint32_t kTotalCost = 12;      // u32
inline constexpr uint32_t kParent = 16;         // u8
inline constexpr uint32_t kLength = 17;         // u8
inline constexpr uint32_t kWindowStart = 18;    // u8
inline constexpr uint32_t kWordStart = 19;      // u8
inline constexpr uint32_t kWordResult = 20;     // u8
inline constexpr uint32_t kRank = 21;           // u8
inline constexpr uint32_t kWordCursors = 24;    // `CursorNode`, the list's head
inline constexpr uint32_t kSystemCursor = 48;   // `LexCursor`
inline constexpr uint32_t kHash = 64;           // u32
inline constexpr uint32_t kText = 68;           // u16[32]
inline constexpr uint32_t kSegmentEnds = 132;   // u8[32]
inline constexpr uint32_t kSize = 164;
}  // namespace path

// `LexCursor`: node reference, i32 depth, i32 bucket, spare word.
inline constexpr uint32_t kLexCursorSize = 16;
// `CursorNode`: u32 lexicon index, `LexCursor`, u32 next (0 = none).
namespace cursor_node {
inline constexpr uint32_t kLexicon = 0;
inline constexpr uint32_t kCursor = 4;
inline constexpr uint32_t kNext = 20;
inline constexpr uint32_t kSize = 24;
}  // namespace cursor_node

// `PathColumn`: u32 count, u32 index of the worst path, then N paths.
inline constexpr uint32_t kColumnHeader = 8;
inline constexpr uint32_t kRingColumns = 14;
inline constexpr uint32_t ColumnBytes(uint32_t beam) {
  return kColumnHeader + beam * path::kSize;
}

// Record helpers.
inline uint32_t U32(const uint8_t* state, uint32_t offset) {
  return base::LoadLe32(state + offset);
}
inline void SetU32(uint8_t* state, uint32_t offset, uint32_t value) {
  base::StoreLe32(state + offset, value);
}

}  // namespace line_state

// The `LineParams` copy at the start of the `LineState`.
void LoadParamsCopy(const uint8_t* state, LineParams* params);
void StoreParamsCopy(uint8_t* state, const LineParams& params);
static_assert(sizeof(LineParams) <= line_state::kParamsRoom);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_LINE_STATE_H_
