/*
 * Indexes the language block once and answers from that index afterwards. ParseChunkBlock stores
 * the offset of a known chunk's data from the start of the block, and RecordedChunk turns it back
 * into an address, so both must be given the same block. Offset 0 can mean "absent" because the
 * first chunk's data starts at byte 24.
 */
#include "signing/recog/chunk_block.h"

#include "base/byte_io.h"
#include "signing/recog/line_state.h"

namespace qz::recog {
namespace {

using namespace line_state;

// The field a known tag is recorded in; 0 for a tag that is skipped, -1 for
// an unknown tag.
int64_t FieldOf(uint32_t tag) {
  switch (tag) {
    case ChunkTag('m', 's', 'e', 0):
      return kChunkSystemLexicon;
    case ChunkTag('m', 'l', 's', 0):
      return kChunkNgram;
    case ChunkTag('m', 's', 'g', 0):
      return kChunkLayoutModel;
    case ChunkTag('g', 's', 'g', 0):
      return kChunkSegmentPairs;
    case ChunkTag('d', 'p', 'f', 0):
      return kChunkLayoutParams2;
    case ChunkTag('d', 'p', 'f', 0x15):
      return kChunkLayoutParams4;
    case ChunkTag('t', 'n', 'e', 0):
      return kChunkTne;
    case ChunkTag('d', 'z', 'o', 0):
      return kChunkDzo;
    case ChunkTag('t', 'e', 'e', 0):
    case ChunkTag('t', 'm', 'n', 0):
      return 0;
    default:
      return -1;
  }
}

}  // namespace

void ParseChunkBlock(uint8_t* state, const LineParams& params) {
  // Clears the references of an earlier parse, so that an early return leaves none of them behind.
  for (uint32_t i = 0; i < kChunkRefCount; ++i) SetU32(state, kFirstChunkRef + 4 * i, 0);
  const uint8_t* block = params.language_block;
  if (block == nullptr || base::LoadLe32(block) != kChunkBlockMagic) return;
  uint32_t at = kChunkBlockHeader;
  for (;;) {
    uint32_t tag = base::LoadLe32(block + at);
    if (tag == kChunkBlockEnd) break;
    int64_t field = FieldOf(tag);
    if (field < 0) return;
    uint32_t size = base::LoadLe32(block + at + 4);
    uint32_t data = at + 8;
    if (field == kChunkNgram) {
      if (LoadNgramModel(state + kNgramModel, block + data, size)) SetU32(state, kChunkNgram, data);
    } else if (field > 0) {
      SetU32(state, static_cast<uint32_t>(field), data);
    }
    // With the first tag at byte 16 and a data size of 48, the data starts at 24 and the next tag
    // is read at 72.
    at = data + size;
  }
  base::StoreLe16(state + kLanguage, static_cast<uint16_t>(params.language));
  base::StoreLe16(state + kWalkMode, static_cast<uint16_t>(params.mode));
  bool wide = params.mode == 3 || params.mode == 4;
  // The selection is a copy of an offset recorded during the walk, so it has to come after the
  // loop.
  SetU32(state, kSelectedLayoutParams, U32(state, wide ? kChunkLayoutParams4 : kChunkLayoutParams2));
}

const uint8_t* RecordedChunk(const uint8_t* state, const LineParams& params, uint32_t ref) {
  uint32_t offset = U32(state, ref);
  return offset == 0 || params.language_block == nullptr ? nullptr : params.language_block + offset;
}

NgramModel LineNgramModel(const uint8_t* state, const LineParams& params) {
  return NgramModel{state + kNgramModel, RecordedChunk(state, params, kChunkNgram)};
}

}  // namespace qz::recog
