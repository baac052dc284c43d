/*
 * Hands out a line's working memory by moving an offset forward through one byte area. The offset
 * and the used count live in that area, so `state` is the only handle passed around. SetUpLinePool
 * empties the pool, takes three blocks in turn and records each as an offset from `state`, with 0
 * for none.
 */
#include "signing/recog/work_pool.h"

#include "signing/recog/line_state.h"
#include "signing/recog/support.h"

namespace qz::recog {

using namespace line_state;

void WorkPoolReset(uint8_t* state) {
  SetU32(state, kPoolNext, kFixedPartEnd);
  SetU32(state, kPoolUsed, 0);
}

uint8_t* WorkPoolAllocate(uint8_t* state, uint32_t beam, uint32_t area_size, uint32_t bytes) {
  uint64_t capacity = WorkPoolCapacity(beam);
  if (area_size < capacity) capacity = area_size;
  // Five bytes round up to 8 and take 16 with the header. The 64-bit sum keeps a huge request from
  // wrapping round and passing the capacity test.
  uint64_t block = ((uint64_t{bytes} + 3) & ~uint64_t{3}) + kWorkPoolBlockHeader;
  uint32_t next = U32(state, kPoolNext);
  if (next + block > capacity) return nullptr;
  SetU32(state, next, kWorkPoolBlockMagic);
  SetU32(state, next + 4, static_cast<uint32_t>(block));
  SetU32(state, kPoolNext, next + static_cast<uint32_t>(block));
  SetU32(state, kPoolUsed, U32(state, kPoolUsed) + static_cast<uint32_t>(block));
  return state + next + kWorkPoolBlockHeader;
}

bool SetUpLinePool(uint8_t* state, uint32_t beam, uint32_t area_size) {
  WorkPoolReset(state);
  state[kBeamWidth] = static_cast<uint8_t>(beam);
  uint8_t* ring = WorkPoolAllocate(state, beam, area_size, kRingColumns * ColumnBytes(beam));
  uint32_t nodes = kRingColumns * beam;
  uint8_t* pool = ring == nullptr ? nullptr : WorkPoolAllocate(state, beam, area_size, nodes * cursor_node::kSize);
  uint8_t* span_copy = pool == nullptr ? nullptr : WorkPoolAllocate(state, beam, area_size, 4 * kSpanCopyPairs);
  // A failed block skips the ones after it, so this one test covers all three.
  if (span_copy == nullptr) {
    SetU32(state, kRing, 0);
    SetU32(state, kNodePool, 0);
    SetU32(state, kFreeNodes, 0);
    SetU32(state, kSpanCopy, 0);
    return false;
  }
  SetU32(state, kSpanCopy, static_cast<uint32_t>(span_copy - state));
  RecogFill(ring, 0, static_cast<int32_t>(kRingColumns * ColumnBytes(beam)));
  uint32_t first = static_cast<uint32_t>(pool - state);
  for (uint32_t n = 0; n < nodes; ++n) {
    uint8_t* node = pool + n * cursor_node::kSize;
    RecogFill(node, 0, cursor_node::kSize);
    // Links are offsets from `state`, not from the pool, and 0 ends the list.
    SetU32(node, cursor_node::kNext, n + 1 < nodes ? first + (n + 1) * cursor_node::kSize : 0);
  }
  SetU32(state, kRing, static_cast<uint32_t>(ring - state));
  SetU32(state, kNodePool, first);
  SetU32(state, kFreeNodes, nodes > 0 ? first : 0);
  return true;
}

}  // namespace qz::recog
