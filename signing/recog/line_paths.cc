/*
 * Stores the paths of the beam search by value in a ring of columns and lends out nodes for their
 * extra cursors, all at offsets inside one byte buffer. A column is a count, the slot of its worst
 * path, then the path slots; the worst slot is kept current so that Insert need not look for the
 * highest total in a full column. Insert takes over the extra nodes of the path it is given: they
 * end up in the column or on the free list. A column has to be emptied before another position
 * uses it, or old and new paths would mix.
 */
#include "signing/recog/line_paths.h"

#include "base/byte_io.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

using namespace line_state;

constexpr int32_t kColumns = static_cast<int32_t>(line_state::kRingColumns);

// The totals are compared as unsigned numbers and not subtracted, so the order cannot be upset by
// a wrapped difference.
int ComparePathTotals(const void* a, const void* b) {
  uint32_t ta = base::LoadLe32(static_cast<const uint8_t*>(a) + path::kTotalCost);
  uint32_t tb = base::LoadLe32(static_cast<const uint8_t*>(b) + path::kTotalCost);
  return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

// Whether the path stored at `stored` has the text of `path`: length and
// hash first, then the codes.
bool SameText(const uint8_t* stored, const LinePath& path) {
  if (stored[path::kLength] != path.length || base::LoadLe32(stored + path::kHash) != path.hash) return false;
  for (int32_t i = 0; i < path.length; ++i) {
    if (base::LoadLe16(stored + path::kText + 2 * i) != path.text[i]) return false;
  }
  return true;
}

uint32_t TotalAt(const uint8_t* stored) {
  return base::LoadLe32(stored + path::kTotalCost);
}

}  // namespace

// The value is clamped before the cast because a plain cast would wrap: 40,000 would become
// -25,536 and turn a high cost into a low one.
int16_t SaturateI16(int64_t value) {
  return static_cast<int16_t>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value));
}

uint32_t PathHash(uint32_t seed, uint32_t code) {
  uint32_t h = seed;
  for (int shift = 0; shift <= 8; shift += 8) {
    const auto b = static_cast<int8_t>(static_cast<uint8_t>(code >> shift));
    // The byte is sign-extended, so a high byte of 0xFF subtracts 1: from seed 0, code 0xFF0C
    // gives 12, then 12 x 16 - 1 = 191.
    h = h * 16 + static_cast<uint32_t>(static_cast<int32_t>(b));
    const uint32_t g = h & 0xF0000000u;
    // Clears the top four bits after mixing them into the low byte, so the hash stays below 2^28
    // and the next x 16 loses nothing.
    if (g != 0) h = h ^ g ^ (g >> 24) ^ 1;
  }
  return h;
}

uint32_t PathTotalCost(const LinePath& path, const PathWeights& w) {
  const int64_t n = path.length;
  if (n == 0) return 0;
  // The classifier cost is a mean and the other three are sums, so it is multiplied by n before
  // all are divided by n. With n = 2, mean 100, language sum 60 and both weights 32, the total is
  // (6,400 + 1,920) / 64 = 130.
  const int64_t sum = int64_t{w.classifier} * n * path.mean_cost + int64_t{w.language} * path.language_cost +
                      int64_t{w.layout} * path.layout_cost + int64_t{w.pair} * path.pair_cost;
  const int64_t total = sum / (32 * n);
  return static_cast<uint32_t>(total < 0 ? 0 : (total > 65535 ? 65535 : total));
}

// Right as long as the character ends at most 255 segments before `position`: at position 300 a
// stored 250 is 50 back and gives 250, while a stored 34 is (300 - 34) & 0xFF = 10 back and gives
// 290.
int32_t SegmentEnd(const LinePath& path, int32_t index, int32_t position) {
  return position - ((position - path.segment_ends[index]) & 0xFF);
}

PathColumns::PathColumns(uint8_t* state) : state_(state), beam_(state[kBeamWidth]), ring_(U32(state, kRing)) {}

// `position` must not be negative, since the remainder would be negative too. Positions 3 and 17
// share a column.
uint8_t* PathColumns::Column(int32_t position) const {
  return state_ + ring_ + static_cast<uint32_t>(position % kColumns) * ColumnBytes(static_cast<uint32_t>(beam_));
}
uint32_t PathColumns::Count(int32_t position) const {
  return base::LoadLe32(Column(position));
}
void PathColumns::SetCount(int32_t position, uint32_t count) {
  base::StoreLe32(Column(position), count);
}
uint32_t PathColumns::Worst(int32_t position) const {
  return base::LoadLe32(Column(position) + 4);
}

// A column is recognised by the last segment end of its first path: after position 17 has filled
// the column, asking for 3 gives 0. One path is enough to check because a column is filled for one
// position at a time. A count above the beam width is taken as no paths.
int32_t PathColumns::CountAt(int32_t position) const {
  if (ring_ == 0 || position < 0) return 0;
  const uint32_t count = Count(position);
  if (count == 0 || count > static_cast<uint32_t>(beam_)) return 0;
  const LinePath first = Get(position, 0);
  if (first.length == 0 || first.segment_ends[first.length - 1] != static_cast<uint8_t>(position)) return 0;
  return static_cast<int32_t>(count);
}

LinePath PathColumns::Get(int32_t position, int32_t slot) const {
  LinePath path;
  RecogMove(&path, Slot(position, static_cast<uint32_t>(slot)), path::kSize);
  return path;
}

void PathColumns::Put(int32_t position, int32_t slot, const LinePath& path) {
  RecogMove(Slot(position, static_cast<uint32_t>(slot)), &path, path::kSize);
}

void PathColumns::Empty(int32_t position) {
  if (ring_ == 0) return;
  const uint32_t count = Count(position);
  for (uint32_t slot = 0; slot < count && slot < static_cast<uint32_t>(beam_); ++slot) {
    // The nodes go back before the count is cleared; afterwards nothing would lead to them and the
    // pool would shrink.
    ReleaseCursorNodes(state_, Get(position, static_cast<int32_t>(slot)));
  }
  SetCount(position, 0);
  base::StoreLe32(Column(position) + 4, 0);
}

void PathColumns::EmptyAll() {
  for (int32_t c = 0; c < kColumns; ++c) Empty(c);
}

uint8_t* PathColumns::Slot(int32_t position, uint32_t slot) const {
  return Column(position) + kColumnHeader + slot * path::kSize;
}

void PathColumns::FindWorst(int32_t position) {
  const uint32_t count = Count(position);
  uint32_t worst = 0;
  uint32_t highest = 0;
  for (uint32_t slot = 0; slot < count; ++slot) {
    const uint32_t total = TotalAt(Slot(position, slot));
    // On equal totals the later slot becomes the worst, the same choice Insert makes when it
    // appends.
    if (slot == 0 || total >= highest) {
      highest = total;
      worst = slot;
    }
  }
  base::StoreLe32(Column(position) + 4, worst);
}

// Ownership of the path's extra nodes passes to the column in every branch, so the caller must not
// release them afterwards.
void PathColumns::Insert(int32_t position, const LinePath& path) {
  const uint32_t count = Count(position);
  for (uint32_t slot = 0; slot < count; ++slot) {
    if (!SameText(Slot(position, slot), path)) continue;
    // A text is held once per column. On equal totals the stored path stays; a cheaper one takes
    // over its slot, and the worst slot changes only if that slot was it.
    if (path.total < TotalAt(Slot(position, slot))) {
      ReleaseCursorNodes(state_, Get(position, static_cast<int32_t>(slot)));
      Put(position, static_cast<int32_t>(slot), path);
      if (slot == Worst(position)) FindWorst(position);
    } else {
      ReleaseCursorNodes(state_, path);
    }
    return;
  }
  if (count < static_cast<uint32_t>(beam_)) {
    const bool worst = count == 0 || path.total >= TotalAt(Slot(position, Worst(position)));
    Put(position, static_cast<int32_t>(count), path);
    SetCount(position, count + 1);
    if (worst) base::StoreLe32(Column(position) + 4, count);
    return;
  }
  const uint32_t worst = Worst(position);
  // In a full column a tie favours the new path: with a beam of 2 and totals 40 and 70, a new 70
  // replaces the old one and a 71 is dropped.
  if (TotalAt(Slot(position, worst)) >= path.total) {
    ReleaseCursorNodes(state_, Get(position, static_cast<int32_t>(worst)));
    Put(position, static_cast<int32_t>(worst), path);
    FindWorst(position);
  } else {
    ReleaseCursorNodes(state_, path);
  }
}

void PathColumns::SortByTotal(int32_t position) {
  RecogSort(Column(position) + kColumnHeader, static_cast<int32_t>(Count(position)), path::kSize, ComparePathTotals);
  // Sorting moves the paths between slots, so the stored worst slot no longer holds.
  FindWorst(position);
}

uint32_t TakeCursorNode(uint8_t* state) {
  const uint32_t node = U32(state, kFreeNodes);
  if (node == 0) return 0;
  SetU32(state, kFreeNodes, U32(state, node + cursor_node::kNext));
  // The link is cut so that the borrower's list does not run on into the free list; releasing it
  // would otherwise put free nodes back a second time.
  SetU32(state, node + cursor_node::kNext, 0);
  return node;
}

CursorNode LoadCursorNode(const uint8_t* state, uint32_t node) {
  CursorNode value;
  RecogMove(&value, state + node, cursor_node::kSize);
  return value;
}

void StoreCursorNode(uint8_t* state, uint32_t node, const CursorNode& value) {
  RecogMove(state + node, &value, cursor_node::kSize);
}

// Pushes each extra node onto the free list; the head cursor is part of the path and is no node.
// `path` keeps its old link, so a list may be released only once: a second time would tie the free
// list into a loop.
void ReleaseCursorNodes(uint8_t* state, const LinePath& path) {
  uint32_t node = path.word_cursors.next;
  const int32_t limit = kColumns * state[kBeamWidth];
  for (int32_t guard = 0; node != 0 && guard < limit; ++guard) {
    // Read before the node is relinked, since the free list uses the same field.
    const uint32_t next = U32(state, node + cursor_node::kNext);
    SetU32(state, node + cursor_node::kNext, U32(state, kFreeNodes));
    SetU32(state, kFreeNodes, node);
    node = next;
  }
}

int32_t FreeCursorNodes(const uint8_t* state) {
  int32_t count = 0;
  const int32_t limit = kColumns * state[kBeamWidth];
  // The walk ends at limit + 1 even if the list is a loop, so a result above 14 x beam width means
  // a damaged list.
  for (uint32_t node = U32(state, kFreeNodes); node != 0 && count <= limit;
       node = U32(state, node + cursor_node::kNext)) {
    ++count;
  }
  return count;
}

}  // namespace qz::recog
