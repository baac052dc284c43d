// Paths of the line search and the columns that hold them. A path is one
// reading of the line so far: its characters, where each ends, four cost
// sums and the lexicon state that travels with it. The ring of 14 columns
// (one per position modulo 14) keeps at most N paths per position; the node
// pool lends WORD-lexicon cursors to paths beyond the one each carries.
// Paths live in the work pool of the `LineState` and are copied in and out
// by value.
#ifndef QZ_SIGNING_RECOG_LINE_PATHS_H_
#define QZ_SIGNING_RECOG_LINE_PATHS_H_

#include <cstddef>
#include <cstdint>

#include "signing/recog/line_state.h"
#include "signing/recog/word_lexicon.h"

namespace qz::recog {

inline constexpr int32_t kMaxPathLength = 31;
inline constexpr uint8_t kNoParent = 255;

// One WORD-lexicon cursor of a path: the lexicon's index among the WORD
// slots, the cursor, and the next node (an offset in the `LineState`, 0 =
// none). A list whose head cursor has no node is empty.
struct CursorNode {
  uint32_t lexicon;
  LexCursor cursor;
  uint32_t next;
};

struct LinePath {
  int16_t mean_cost;
  int16_t language_cost;
  int16_t layout_cost;
  int16_t pair_cost;
  int16_t last_cost;
  int16_t window_segment;
  uint32_t total;
  uint8_t parent;
  uint8_t length;
  uint8_t window_start;
  uint8_t word_start;
  uint8_t word_result;
  uint8_t rank;
  uint8_t spare[2];
  CursorNode word_cursors;
  LexCursor system_cursor;
  uint32_t hash;
  char16_t text[32];
  uint8_t segment_ends[32];
};
static_assert(sizeof(CursorNode) == line_state::cursor_node::kSize);
static_assert(sizeof(LinePath) == line_state::path::kSize);
static_assert(offsetof(LinePath, total) == line_state::path::kTotalCost);
static_assert(offsetof(LinePath, word_cursors) == line_state::path::kWordCursors);
static_assert(offsetof(LinePath, system_cursor) == line_state::path::kSystemCursor);
static_assert(offsetof(LinePath, hash) == line_state::path::kHash);
static_assert(offsetof(LinePath, text) == line_state::path::kText);
static_assert(offsetof(LinePath, segment_ends) == line_state::path::kSegmentEnds);

// A 16-bit cost field: `value` saturated to -32,768 .. 32,767.
int16_t SaturateI16(int64_t value);

// h x 16 plus each byte of the code (low, then high) as a signed byte,
// folding the top four bits back in.
uint32_t PathHash(uint32_t seed, uint32_t code);

// The line-search weights of the "dpf" parameters: P0 language model, P1
// classifier, P2 layout, P3 pair.
struct PathWeights {
  int32_t language, classifier, layout, pair;
};

// clamp((P1 n mean + P0 language + P2 layout + P3 pair) / 32n, 0, 65535),
// computed in 64 bits; 0 for an empty path.
uint32_t PathTotalCost(const LinePath& path, const PathWeights& weights);

// The last segment of character `index` of a path whose last character ends
// at `position`: segment ends are bytes, so they are unwrapped against it.
int32_t SegmentEnd(const LinePath& path, int32_t index, int32_t position);

// The ring of path columns of the `LineState` (its beam width and ring as
// the work pool laid them out).
class PathColumns {
 public:
  explicit PathColumns(uint8_t* state);

  int32_t beam() const { return beam_; }
  // Paths of column `position` mod 14, or 0 when the column holds the paths
  // of another position.
  int32_t CountAt(int32_t position) const;
  LinePath Get(int32_t position, int32_t slot) const;
  void Put(int32_t position, int32_t slot, const LinePath& path);

  // Empties the column of `position`, giving back the cursor nodes of its
  // paths.
  void Empty(int32_t position);
  void EmptyAll();

  // Keeps `path` in the column of `position` (see InsertPath); the nodes of
  // a path that is dropped or replaced go back to the free list.
  void Insert(int32_t position, const LinePath& path);

  // Sorts the column by total cost with `RecogSort` and finds its worst
  // path again.
  void SortByTotal(int32_t position);

 private:
  uint8_t* Column(int32_t position) const;
  uint8_t* Slot(int32_t position, uint32_t slot) const;
  uint32_t Count(int32_t position) const;
  void SetCount(int32_t position, uint32_t count);
  uint32_t Worst(int32_t position) const;
  void FindWorst(int32_t position);

  uint8_t* state_;
  int32_t beam_;
  uint32_t ring_;
};

// The node pool: borrow a node (0 when the pool is exhausted), read and
// write one, and give back every extra node of a path's WORD-cursor list.
uint32_t TakeCursorNode(uint8_t* state);
CursorNode LoadCursorNode(const uint8_t* state, uint32_t node);
void StoreCursorNode(uint8_t* state, uint32_t node, const CursorNode& value);
void ReleaseCursorNodes(uint8_t* state, const LinePath& path);
// Number of nodes on the free list.
int32_t FreeCursorNodes(const uint8_t* state);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_LINE_PATHS_H_
