// The "SLM" chunk block: magic "dpr\0", 12 unread bytes, then chunks of
// (u32 tag, u32 data size, data) up to the end marker 0x9BDF8ACE. The line
// recogniser records where each chunk it knows lies and lays out the n-gram
// model of the "mls" chunk.
#ifndef QZ_SIGNING_RECOG_CHUNK_BLOCK_H_
#define QZ_SIGNING_RECOG_CHUNK_BLOCK_H_

#include <cstdint>

#include "signing/recog/engine_records.h"
#include "signing/recog/ngram_model.h"

namespace qz::recog {

inline constexpr uint32_t kChunkBlockMagic = 0x00727064;  // "dpr\0"
inline constexpr uint32_t kChunkBlockEnd = 0x9BDF8ACE;
inline constexpr uint32_t kChunkBlockHeader = 16;

constexpr uint32_t ChunkTag(char a, char b, char c, uint8_t d) {
  return uint32_t{static_cast<uint8_t>(a)} | uint32_t{static_cast<uint8_t>(b)} << 8 |
         uint32_t{static_cast<uint8_t>(c)} << 16 | uint32_t{d} << 24;
}

// Walks the chunk block of `params` (its `language_block`) and records the
// chunks in the `LineState` at `state`. Only a walk that reaches the end
// marker records the language, the mode and the layout parameters of the
// mode; an unknown tag or a missing magic leaves the later chunks
// unrecorded. An "mls" chunk whose model does not fit it is not recorded.
void ParseChunkBlock(uint8_t* state, const LineParams& params);

// The chunk data recorded under `ref` (a line_state::kChunk* field), or null.
const uint8_t* RecordedChunk(const uint8_t* state, const LineParams& params, uint32_t ref);

// The n-gram model recorded in the `LineState`; its `data` is null when the
// block has no usable "mls" chunk.
NgramModel LineNgramModel(const uint8_t* state, const LineParams& params);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_CHUNK_BLOCK_H_
