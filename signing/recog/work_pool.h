// The `WorkPool`: a bump allocator over the `LineState` for the line
// search's ring of path columns and its node pool. Its capacity for a beam
// width N is N x 2968 + 77,300 bytes counted from the start of the
// `LineState`, or the line area's size when that is smaller; allocation
// starts behind the fixed part. Nothing is ever freed: a fresh line resets
// the pool (the node pool keeps its own free list).
#ifndef QZ_SIGNING_RECOG_WORK_POOL_H_
#define QZ_SIGNING_RECOG_WORK_POOL_H_

#include <cstdint>

namespace qz::recog {

inline constexpr uint32_t kWorkPoolBlockMagic = 0xFEE1DEAD;
inline constexpr uint32_t kWorkPoolBlockHeader = 8;

constexpr uint32_t WorkPoolCapacity(uint32_t beam) {
  return beam * 2968 + 77300;
}

// Empties the pool of the `LineState` at `state`.
void WorkPoolReset(uint8_t* state);

// Rounds `bytes` up to a multiple of 4, writes the block header (magic, size
// with the header) and answers the address behind it; null when the block
// would pass the capacity for `beam` or the `area_size` bytes of the line
// area.
uint8_t* WorkPoolAllocate(uint8_t* state, uint32_t beam, uint32_t area_size, uint32_t bytes);

// Lays out the ring of 14 path columns, the node pool of 14 x `beam`
// cursor nodes linked into the free list (last node's next = none) and the
// copy of a span's points for the character recogniser; records them and
// the beam width in the `LineState`. False when the pool cannot hold them.
bool SetUpLinePool(uint8_t* state, uint32_t beam, uint32_t area_size);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_WORK_POOL_H_
