/*
 * Turns the direction bits of the 64 x 64 grid into the feature vector of a given type.
 * `BuildFeatureVector` chooses the sets of features and their offsets; a set lays lines or windows
 * over the grid, and the line scans increment byte counters, so the vector must arrive zeroed.
 * Types 2 to 5 also draw the moves between strokes into the same grid part way through, which
 * makes the order of the sets decide what each one sees. Types 6 and 7 use no lines but build
 * halved, smoothed and equalised planes.
 */
#include "signing/recog/feature_vectors.h"

#include "signing/recog/direction_features.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

// A scan path: its first cell, the step from cell to cell, and the number of cells visited.
struct Line {
  int32_t x, y, dx, dy, length;
};

constexpr int32_t kRight[2] = {1, 0}, kLeft[2] = {-1, 0}, kDown[2] = {0, 1}, kUp[2] = {0, -1};
constexpr int32_t kDownRight[2] = {1, 1}, kDownLeft[2] = {-1, 1}, kUpLeft[2] = {-1, -1}, kUpRight[2] = {1, -1};

Line MakeLine(int32_t x, int32_t y, const int32_t (&step)[2], int32_t length) {
  return Line{x, y, step[0], step[1], length};
}

// A view, not a copy: pen-up links drawn into the cells later are seen by the scans that follow.
// Reads outside the grid give 0, so a line or window that leaves it meets only empty cells.
class Grid {
 public:
  explicit Grid(const uint8_t* cells) : cells_(cells) {}
  uint8_t At(int32_t x, int32_t y) const {
    if (x < 0 || x >= kGridSide || y < 0 || y >= kGridSide) return 0;
    return cells_[y * kGridSide + x];
  }
  uint8_t On(const Line& line, int32_t i) const { return At(line.x + i * line.dx, line.y + i * line.dy); }

 private:
  const uint8_t* cells_;
};

// Counters are laid out as eight planes, one per direction bit, each `spacing` positions wide.
// With spacing 16, the south bit 0x04 (k = 2) at position 5 goes to byte 2 * 16 + 5 = 37.
void CountBits(uint8_t cell, uint8_t* counters, int32_t spacing) {
  for (int k = 0; k < 8; ++k) {
    if (cell & (1 << k)) ++counters[k * spacing];
  }
}

// Lines from the four sides: row i from the left, row i from the right,
// column i from the top, column i from the bottom, 32 cells each.
Line RowFromLeft(int32_t i) {
  return MakeLine(0, i, kRight, 32);
}
Line RowFromRight(int32_t i) {
  return MakeLine(63, i, kLeft, 32);
}
Line ColumnFromTop(int32_t i) {
  return MakeLine(i, 0, kDown, 32);
}
Line ColumnFromBottom(int32_t i) {
  return MakeLine(i, 63, kUp, 32);
}

// Counts the first ink met from the border and, `second` bytes further on, the first ink after a
// gap. For the cells 0, 4, 4, 0, 1 it counts bit 0x04 once in the first part and 0x01 once in the
// second; the repeated 4 adds nothing, since no empty cell came before it.
void PeripheralScan(const Grid& grid, const Line& line, int32_t spacing, int32_t second, uint8_t* counters) {
  int32_t i = 0;
  while (i < line.length && grid.On(line, i) == 0) ++i;
  if (i == line.length) return;
  CountBits(grid.On(line, i), counters, spacing);
  bool gap = false;
  for (++i; i < line.length; ++i) {
    uint8_t cell = grid.On(line, i);
    if (cell == 0) {
      gap = true;
    } else if (gap) {
      CountBits(cell, counters + second, spacing);
      return;
    }
  }
}

// Each direction counts at most once per line, where it first appears. Cells 0x01 then 0x05 add
// one for 0x01 and one for 0x04.
void FirstOccurrenceScan(const Grid& grid, const Line& line, int32_t spacing, uint8_t* counters) {
  uint8_t met = 0;
  for (int32_t i = 0; i < line.length && met != 0xFF; ++i) {
    uint8_t fresh = grid.On(line, i) & static_cast<uint8_t>(~met);
    CountBits(fresh, counters, spacing);
    met |= fresh;
  }
}

// Family f leaves out the opposite directions of `kPairMask[f]`, those parallel to the lines it is
// used with: 0 for rows, 1 for down-right diagonals, 2 for columns, 3 for down-left ones. The
// lists put opposite directions side by side, and the order fixes the counter plane of each.
constexpr uint8_t kFamilyLists[4][6] = {{0x02, 0x20, 0x04, 0x40, 0x08, 0x80},
                                        {0x04, 0x40, 0x08, 0x80, 0x01, 0x10},
                                        {0x08, 0x80, 0x01, 0x10, 0x02, 0x20},
                                        {0x01, 0x10, 0x02, 0x20, 0x04, 0x40}};
constexpr uint8_t kFamilyUnion[4] = {0xEE, 0xDD, 0xBB, 0x77};
constexpr uint8_t kPairMask[4] = {0x11, 0x22, 0x44, 0x88};

// Only the first n directions of the family's list are looked for, and the scan ends once all n
// have been met. With n = 2, family 1 looks for south and north, family 3 for east and west.
void FamilyFirstOccurrenceScan(const Grid& grid, const Line& line, int family, int n, int32_t spacing,
                               uint8_t* counters) {
  bool met[6] = {};
  int met_count = 0;
  for (int32_t i = 0; i < line.length && met_count < n; ++i) {
    uint8_t cell = grid.On(line, i);
    for (int j = 0; j < n; ++j) {
      if (!met[j] && (cell & kFamilyLists[family][j])) {
        met[j] = true;
        ++met_count;
        ++counters[j * spacing];
      }
    }
  }
}

// Unlike the first-occurrence scans this counts along the whole line. Opposite directions share a
// counter, and skipping the family's own pair without advancing j packs the other three into
// planes 0 to 2.
void PairPlaneScan(const Grid& grid, const Line& line, int family, int32_t spacing, uint8_t* counters) {
  for (int32_t i = 0; i < line.length; ++i) {
    uint8_t cell = grid.On(line, i);
    int j = 0;
    for (int pair = 0; pair < 4; ++pair) {
      if (pair == family) continue;
      if (cell & kPairMask[pair]) ++counters[j * spacing];
      ++j;
    }
  }
}

// The planes here follow ascending bit number, not the order of `kFamilyLists`: family 0 gives
// 0x02, 0x04, 0x08, 0x20, 0x40, 0x80, so the two kinds of six-plane counters cannot be mixed.
void CountFamily(uint8_t cell, int family, uint8_t* counters, int32_t spacing) {
  int j = 0;
  for (int k = 0; k < 8; ++k) {
    if (!(kFamilyUnion[family] & (1 << k))) continue;
    if (cell & (1 << k)) ++counters[j * spacing];
    ++j;
  }
}

void MultiEncounterScan(const Grid& grid, const Line& line, int family, int encounters, int32_t spacing, int32_t stride,
                        uint8_t* counters) {
  int32_t from = 0;
  int32_t to = line.length - 1;
  for (int e = 1; e <= encounters; ++e) {
    int32_t found = -1;
    for (int32_t i = from; i <= to; ++i) {
      if (grid.On(line, i) & kFamilyUnion[family]) {
        found = i;
        break;
      }
    }
    if (found < 0) return;
    CountFamily(grid.On(line, found), family, counters + (e - 1) * stride, spacing);
    // The cell right after a hit is skipped so that a line two cells thick is not met twice, and
    // the far end draws in by one per encounter. On 16 cells, a hit at 3 leaves 5 to 14 for the
    // second search.
    from = found + 2;
    to = line.length - (e + 1);
  }
}

void StraightPeripheral16(const Grid& grid, uint8_t* v) {
  for (int32_t i = 0; i < 64; ++i) {
    const Line lines[4] = {RowFromLeft(i), RowFromRight(i), ColumnFromTop(i), ColumnFromBottom(i)};
    for (int side = 0; side < 4; ++side) {
      // Four sides with four groups of 16 lines make 16 positions, and eight directions make 128
      // counters, hence the distance to the second encounters. Row 20 from the right is at
      // position 4 + 1 = 5.
      PeripheralScan(grid, lines[side], 16, 128, v + side * 4 + (i >> 4));
    }
  }
}

void StraightPeripheral32(const Grid& grid, uint8_t* v) {
  for (int32_t i = 0; i < 64; ++i) {
    // The sides go left, top, right, bottom here, while the 16-spaced set goes left, right, top,
    // bottom; the positions depend on it.
    const Line lines[4] = {RowFromLeft(i), ColumnFromTop(i), RowFromRight(i), ColumnFromBottom(i)};
    for (int side = 0; side < 4; ++side) {
      PeripheralScan(grid, lines[side], 32, 256, v + side * 8 + (i >> 3));
    }
  }
}

void DiagonalPeripheral32(const Grid& grid, uint8_t* v) {
  for (int32_t i = 0; i < 64; ++i) {
    int32_t a = i >> 4;
    // Each line stops about halfway along its diagonal: from (0, i) down-right there are 64 - i
    // cells to the border and 32 - i / 2 are scanned. The other length serves the diagonals that
    // grow with i.
    int32_t l1 = 32 - (i >> 1);
    int32_t l2 = (i >> 1) + 1;
    struct {
      Line line;
      int32_t position;
    } const scans[8] = {{MakeLine(0, i, kDownRight, l1), 3 - a}, {MakeLine(i, 0, kDownRight, l1), 4 + a},
                        {MakeLine(i, 0, kDownLeft, l2), 8 + a},  {MakeLine(63, i, kDownLeft, l1), 12 + a},
                        {MakeLine(i, 63, kUpLeft, l2), 16 + a},  {MakeLine(63, i, kUpLeft, l2), 23 - a},
                        {MakeLine(0, i, kUpRight, l2), 24 + a},  {MakeLine(i, 63, kUpRight, l1), 28 + a}};
    for (const auto& scan : scans) PeripheralScan(grid, scan.line, 32, 256, v + scan.position);
  }
}

// The lines of the diagonal set with 16 spacing, with their positions and
// the family each belongs to in the multi-encounter set. `length` 0 takes
// the peripheral set's lengths.
struct DiagonalLine {
  Line line;
  int32_t position;
  int family;
};

// Starts are split at 32 to use just the longer diagonals; those near the corners are left out.
// Each half of i fills 8 of the 16 positions, and the reversed 1 - a and 15 - a keep neighbours
// adjacent around a corner. Even at a fixed length of 32 the lines stay inside the grid, as the
// shortest diagonal used has 33 cells.
int DiagonalLines16(int32_t i, int32_t fixed_length, DiagonalLine* out) {
  int32_t a = i >> 4;
  if (i < 32) {
    int32_t length = fixed_length != 0 ? fixed_length : 32 - (i >> 1);
    out[0] = {MakeLine(0, i, kDownRight, length), 1 - a, 1};
    out[1] = {MakeLine(i, 0, kDownRight, length), 2 + a, 1};
    out[2] = {MakeLine(63, i, kDownLeft, length), 4 + a, 3};
    out[3] = {MakeLine(i, 63, kUpRight, length), 6 + a, 3};
  } else {
    int32_t length = fixed_length != 0 ? fixed_length : (i >> 1) + 1;
    out[0] = {MakeLine(i, 0, kDownLeft, length), 6 + a, 3};
    out[1] = {MakeLine(i, 63, kUpLeft, length), 8 + a, 1};
    out[2] = {MakeLine(63, i, kUpLeft, length), 15 - a, 1};
    out[3] = {MakeLine(0, i, kUpRight, length), 12 + a, 3};
  }
  return 4;
}

void DiagonalPeripheral16(const Grid& grid, uint8_t* v) {
  for (int32_t i = 0; i < 64; ++i) {
    DiagonalLine lines[4];
    DiagonalLines16(i, 0, lines);
    for (const auto& d : lines) PeripheralScan(grid, d.line, 16, 128, v + d.position);
  }
}

void FirstOccurrenceSet(const Grid& grid, uint8_t* v) {
  for (int32_t i = 0; i < 64; ++i) {
    const Line lines[4] = {RowFromLeft(i), RowFromRight(i), ColumnFromTop(i), ColumnFromBottom(i)};
    for (int side = 0; side < 4; ++side) {
      FirstOccurrenceScan(grid, lines[side], 32, v + side * 8 + (i >> 3));
    }
  }
}

// Scales the 96 counts (4 sides, 3 pairs, 8 positions) by 3/5 and caps them at 16, so 20 becomes
// 12 and anything from 27 up becomes 16. It has to run once, after the last scan of the set.
void FinishPairCounts(uint8_t* v) {
  for (int i = 0; i < 96; ++i) v[i] = static_cast<uint8_t>(RecogMin(v[i] * 3 / 5, 16));
}

void StraightPairCounts(const Grid& grid, uint8_t* v) {
  for (int32_t i = 0; i < 64; ++i) {
    int32_t g = i >> 3;
    PairPlaneScan(grid, RowFromLeft(i), 0, 8, v + g);
    PairPlaneScan(grid, RowFromRight(i), 0, 8, v + 24 + g);
    PairPlaneScan(grid, ColumnFromTop(i), 2, 8, v + 48 + g);
    PairPlaneScan(grid, ColumnFromBottom(i), 2, 8, v + 72 + g);
  }
  FinishPairCounts(v);
}

void DiagonalPairCounts(const Grid& grid, uint8_t* v) {
  // These lines cross the whole grid, not half of it. At b = 0 both starts of a direction
  // coincide, so each main diagonal is counted in two blocks.
  for (int32_t b = 0; b < 32; ++b) {
    int32_t length = 64 - b;
    int32_t base = b >> 2;
    PairPlaneScan(grid, MakeLine(0, b, kDownRight, length), 1, 8, v + base);
    PairPlaneScan(grid, MakeLine(b, 0, kDownRight, length), 1, 8, v + base + 24);
    PairPlaneScan(grid, MakeLine(63, b, kDownLeft, length), 3, 8, v + base + 48);
    PairPlaneScan(grid, MakeLine(63 - b, 0, kDownLeft, length), 3, 8, v + base + 72);
  }
  FinishPairCounts(v);
}

// Looks only at the central square from 16 to 47, entering from its four sides up to its middle.
// Six directions at spacing 8 take 48 bytes per encounter, which is the stride.
void CentralMultiEncounter(const Grid& grid, uint8_t* v) {
  for (int32_t i = 0; i < 32; ++i) {
    int32_t g = i >> 4;
    MultiEncounterScan(grid, MakeLine(16, 16 + i, kRight, 16), 0, 2, 8, 48, v + g);
    MultiEncounterScan(grid, MakeLine(16 + i, 16, kDown, 16), 2, 2, 8, 48, v + 2 + g);
    MultiEncounterScan(grid, MakeLine(47, 16 + i, kLeft, 16), 0, 2, 8, 48, v + 4 + g);
    MultiEncounterScan(grid, MakeLine(16 + i, 47, kUp, 16), 2, 2, 8, 48, v + 6 + g);
  }
}

void DiagonalMultiEncounter(const Grid& grid, uint8_t* v) {
  for (int32_t i = 0; i < 64; ++i) {
    DiagonalLine lines[4];
    DiagonalLines16(i, 32, lines);
    for (const auto& d : lines) {
      // Three encounters of six directions at 16 positions fill 3 * 96 = 288 bytes.
      MultiEncounterScan(grid, d.line, d.family, 3, 16, 96, v + d.position);
    }
  }
}

void StraightFamilyFirstOccurrence(const Grid& grid, uint8_t* v) {
  for (int32_t i = 0; i < 64; ++i) {
    int32_t g = i >> 3;
    FamilyFirstOccurrenceScan(grid, RowFromLeft(i), 0, 6, 32, v + g);
    FamilyFirstOccurrenceScan(grid, RowFromRight(i), 0, 6, 32, v + 8 + g);
    FamilyFirstOccurrenceScan(grid, ColumnFromTop(i), 2, 6, 32, v + 16 + g);
    FamilyFirstOccurrenceScan(grid, ColumnFromBottom(i), 2, 6, 32, v + 24 + g);
  }
}

void DiagonalFamilyFirstOccurrence(const Grid& grid, uint8_t* v) {
  for (int32_t i = 0; i < 32; ++i) {
    int32_t g = i >> 3;
    FamilyFirstOccurrenceScan(grid, MakeLine(0, i, kDownRight, 32), 1, 2, 32, v + g);
    FamilyFirstOccurrenceScan(grid, MakeLine(i, 0, kDownRight, 32), 1, 2, 32, v + 4 + g);
    FamilyFirstOccurrenceScan(grid, MakeLine(63, i, kDownLeft, 32), 3, 2, 32, v + 8 + g);
    FamilyFirstOccurrenceScan(grid, MakeLine(i, 63, kUpRight, 32), 3, 2, 32, v + 12 + g);
  }
  for (int32_t i = 32; i < 64; ++i) {
    int32_t g = (i >> 3) - 2;
    FamilyFirstOccurrenceScan(grid, MakeLine(i, 0, kDownLeft, 32), 3, 2, 32, v + 16 + g);
    FamilyFirstOccurrenceScan(grid, MakeLine(i, 63, kUpLeft, 32), 1, 2, 32, v + 20 + g);
    FamilyFirstOccurrenceScan(grid, MakeLine(63, i, kUpLeft, 32), 1, 2, 32, v + 24 + g);
    FamilyFirstOccurrenceScan(grid, MakeLine(0, i, kUpRight, 32), 3, 2, 32, v + 28 + g);
  }
}

// Weights for a 16 x 16 window, one per 2 x 2 cells, rising towards the centre. The table is
// symmetric in both axes, so swapping row and column changes nothing.
constexpr uint8_t kBlockKernel[8][8] = {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 2, 2, 2, 2, 2, 2, 1}, {1, 2, 3, 3, 3, 3, 2, 1},
                                        {1, 2, 3, 8, 8, 3, 2, 1}, {1, 2, 3, 8, 8, 3, 2, 1}, {1, 2, 3, 3, 3, 3, 2, 1},
                                        {1, 2, 2, 2, 2, 2, 2, 1}, {1, 1, 1, 1, 1, 1, 1, 1}};

// The root compresses large sums: 100 gives 10, and 256 or more is held at 16.
uint8_t RootOrSixteen(int32_t sum) {
  return static_cast<uint8_t>(sum < 256 ? RecogIsqrt(sum) : 16);
}

void BlockFeatures(const Grid& grid, uint8_t* v) {
  for (int32_t p = 0; p < 7; ++p) {
    for (int32_t q = 0; q < 7; ++q) {
      int32_t sums[4] = {};
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
          // Windows start every 8 cells and so overlap by half; the last one starts at 48 and ends
          // on the grid's edge at 63. The four direction pairs of a window are stored side by
          // side.
          uint8_t cell = grid.At(8 * q + x, 8 * p + y);
          for (int k = 0; k < 4; ++k) {
            if (cell & kPairMask[k]) sums[k] += kBlockKernel[y >> 1][x >> 1];
          }
        }
      }
      for (int k = 0; k < 4; ++k) v[(p * 7 + q) * 4 + k] = RootOrSixteen(sums[k]);
    }
  }
}

// i moves along `outer` and j along `inner`, so with a diagonal `outer` the window is a slanted
// parallelogram. One byte per window is stored through `out`, which runs on from call to call,
// making the order of the calls part of the layout.
void WindowSet(const Grid& grid, uint8_t bit, int32_t x0, int32_t x_step, int32_t x_count, int32_t y0, int32_t y_step,
               int32_t y_count, const int32_t (&inner)[2], const int32_t (&outer)[2], uint8_t** out) {
  for (int32_t oy = 0; oy < y_count; ++oy) {
    for (int32_t ox = 0; ox < x_count; ++ox) {
      int32_t sum = 0;
      for (int32_t i = 0; i < 16; ++i) {
        for (int32_t j = 0; j < 16; ++j) {
          int32_t x = x0 + ox * x_step + i * outer[0] + j * inner[0];
          int32_t y = y0 + oy * y_step + i * outer[1] + j * inner[1];
          if (grid.At(x, y) & bit) {
            uint8_t weight = kBlockKernel[i >> 1][j >> 1];
            // The ring of weight 3 counts as 4 here, unlike in `BlockFeatures`.
            sum += weight == 3 ? 4 : weight;
          }
        }
      }
      *(*out)++ = RootOrSixteen(sum);
    }
  }
}

void WindowFeatures(const Grid& grid, uint8_t* v) {
  uint8_t* out = v;
  // Upright sets give 7 * 9 = 63 windows and slanted ones 6 * 6 = 36, in all 3 * 63 + 3 * 36 = 297
  // bytes. Sets leaning down-left start at x = 15 because their last row lies 15 cells further
  // left.
  WindowSet(grid, kEast, 0, 8, 7, 0, 6, 9, kRight, kDown, &out);
  WindowSet(grid, kSouthEast, 0, 6, 6, 0, 6, 6, kDownRight, kRight, &out);
  WindowSet(grid, kSouth, 0, 6, 9, 0, 8, 7, kDown, kRight, &out);
  WindowSet(grid, kSouthWest, 15, 6, 6, 0, 6, 6, kDownLeft, kRight, &out);
  WindowSet(grid, kWest, 0, 8, 7, 0, 6, 9, kRight, kDown, &out);
  WindowSet(grid, kNorthEast, 15, 6, 6, 0, 6, 6, kDownLeft, kRight, &out);
}

struct StrokeBox {
  int32_t min_x, min_y, max_x, max_y;
  int32_t Size() const { return RecogMax(max_x - min_x, max_y - min_y) + 1; }
};

// Points of stroke ends: for each stroke its first and last point.
struct StrokeEnds {
  const int16_t* first[kMaxStrokesPerCharacter];
  const int16_t* last[kMaxStrokesPerCharacter];
  int32_t count = 0;
};

// Relies on x = -1 marking separators and on strokes having at least one point. Strokes beyond the
// 64 that fit are ignored.
void FindStrokeEnds(const int16_t* trace, StrokeEnds* ends) {
  const int16_t* p = trace;
  while (!(p[0] == -1 && p[1] == -1) && ends->count < kMaxStrokesPerCharacter) {
    ends->first[ends->count] = p;
    while (p[2] != -1) p += 2;
    ends->last[ends->count++] = p;
    p += 4;
    // The separator just passed may have been the end pair itself; reading on from there would
    // leave the trace.
    if (p[-2] == -1 && p[-1] == -1) break;
  }
}

void DrawPartialPenUpLinks(uint8_t* grid, const int16_t* trace, int32_t rest_bytes) {
  StrokeEnds ends;
  FindStrokeEnds(trace, &ends);
  // The number of links also depends on the spare bytes behind the trace, at 16 per stroke: 48
  // bytes allow at most two links, however many strokes there are.
  int32_t counted = RecogMin(ends.count - 1, (rest_bytes >> 4) - 1);
  if (counted < 1) return;
  StrokeBox boxes[kMaxStrokesPerCharacter];
  for (int32_t s = 0; s <= counted; ++s) {
    StrokeBox& box = boxes[s];
    box = {trace[0], trace[1], trace[0], trace[1]};
    for (const int16_t* p = ends.first[s]; p <= ends.last[s]; p += 2) {
      box.min_x = RecogMin(box.min_x, p[0]);
      box.max_x = RecogMax(box.max_x, p[0]);
      box.min_y = RecogMin(box.min_y, p[1]);
      box.max_y = RecogMax(box.max_y, p[1]);
    }
  }
  for (int32_t j = 0; j < counted; ++j) {
    int32_t x0 = ends.last[j][0], y0 = ends.last[j][1];
    int32_t x1 = ends.first[j + 1][0], y1 = ends.first[j + 1][1];
    int32_t dx = x1 - x0, dy = y1 - y0;
    int32_t ax = RecogAbs(dx), ay = RecogAbs(dy);
    int32_t m = RecogMax(ax, ay);
    int32_t d = RecogMin(boxes[j].Size(), boxes[j + 1].Size());
    // Only moves that go left or up are linked; a move right, down or both draws nothing.
    if (!(dx < 0 || dy < 0) || d <= 0 || m <= 0) continue;
    int32_t o = RecogMin(d, m);
    // The link's length starts as the smaller of box size and move, then shrinks with direction: a
    // level move left keeps it, straight up or exactly up-left loses it all. For a move of (-20,
    // -5) and d = 12, o is 12 * 15 / 20 = 9, and the line ends 9 left and 2 up, since the division
    // drops the fraction.
    if (dx < 0 && dy < 0) {
      o = o * (m - RecogMin(ax, ay)) / m;
    } else if (dx > 0 && ax > ay) {
      o = o * ay / ax;
    } else if (ay > ax) {
      o = o * ax / ay;
    }
    if (o <= 0) continue;
    if (o < m) {
      DrawDirectionLine(grid, x0, y0, x0 + dx * o / m, y0 + dy * o / m);
    } else {
      DrawDirectionLine(grid, x0, y0, x1, y1);
    }
  }
}

void SmoothPlane(uint8_t* plane) {
  for (int32_t v = 0; v < 32; ++v) {
    uint8_t* row = plane + v * 32;
    // Starting with the row's own first cell gives it the full weight of 4. `previous` carries the
    // unsmoothed left neighbour, so 1, 2, 0 becomes 4, 7, 2.
    uint8_t previous = row[0];
    for (int32_t u = 0; u < 32; ++u) {
      uint8_t old = row[u];
      row[u] = static_cast<uint8_t>(previous + 3 * old);
      previous = old;
    }
  }
  for (int32_t u = 0; u < 32; ++u) {
    uint8_t previous = plane[u];
    for (int32_t k = 0; k < 32; ++k) {
      uint8_t old = plane[u];
      plane[u] = static_cast<uint8_t>(previous + 3 * old);
      previous = old;
    }
  }
}

void PlaneFeatures(const Grid& grid, int planes, uint8_t* v) {
  for (int32_t y = 0; y < kGridSide; ++y) {
    for (int32_t x = 0; x < kGridSide; ++x) {
      uint8_t cell = grid.At(x, y);
      if (cell == 0) continue;
      // Four grid cells share one counter: cell (10, 7) goes to 3 * 32 + 5 = 101. With four planes
      // its south-north pair goes to 2048 + 101; with one plane all pairs add up in the same byte.
      int32_t at = (y >> 1) * 32 + (x >> 1);
      for (int k = 0; k < 4; ++k) {
        if (!(cell & kPairMask[k])) continue;
        ++v[planes == 1 ? at : k * 1024 + at];
      }
    }
  }
  for (int p = 0; p < planes; ++p) SmoothPlane(v + p * 1024);
  // The planes are equalised together, so they share one knee and keep their relative strength.
  EqualisePlanes(v, planes * 1024);
}

}  // namespace

void EqualisePlanes(uint8_t* planes, int32_t bytes) {
  int32_t histogram[256] = {};
  for (int32_t i = 0; i < bytes; ++i) ++histogram[planes[i]];
  // Empty bytes are left out of the statistics, or a sparse character would pull the knee down.
  histogram[0] = 0;
  int32_t cumulative[256];
  int32_t running = 0;
  for (int v = 0; v < 256; ++v) cumulative[v] = running += histogram[v];
  // The knee is the smallest value that, with those below it, covers 29/32 of the non-zero bytes:
  // 290 of 320. It is at least 1, so the division below is defined even for empty planes.
  int32_t threshold = (cumulative[255] * 29) >> 5;
  int32_t knee = 255;
  for (int v = 1; v < 256; ++v) {
    if (cumulative[v] >= threshold) {
      knee = v;
      break;
    }
  }
  for (int32_t i = 0; i < bytes; ++i) {
    int32_t v = planes[i];
    if (v == 0) continue;
    if (v == 255) {
      planes[i] = static_cast<uint8_t>(cumulative[255]);
    } else if (v >= knee) {
      planes[i] = 255;
    } else {
      // Values below the knee spread over 129 to 255, apart from the zeros, which stay 0. With a
      // knee of 8, a 2 becomes 2 * 128 / 8 + 128 = 160.
      planes[i] = static_cast<uint8_t>(RecogMin(255, RecogMax(129, v * 128 / knee + 128)));
    }
  }
}

// Joins each stroke's last point to the next stroke's first in full; a single stroke adds nothing.
// The marks are ORed in and cannot be taken out, so sets meant to see ink alone must run before
// it.
void DrawPenUpLinks(uint8_t* grid, const int16_t* trace) {
  StrokeEnds ends;
  FindStrokeEnds(trace, &ends);
  for (int32_t s = 0; s + 1 < ends.count; ++s) {
    DrawDirectionLine(grid, ends.last[s][0], ends.last[s][1], ends.first[s + 1][0], ends.first[s + 1][1]);
  }
}

void BuildFeatureVector(int type, uint8_t* cells, const int16_t* trace, int32_t rest_bytes, uint8_t* v) {
  Grid grid(cells);
  switch (type) {
    case 1:
      StraightPeripheral32(grid, v);
      DiagonalPeripheral32(grid, v + 256);
      break;
    case 2:
    case 3:
      StraightPeripheral16(grid, v);
      DiagonalPeripheral32(grid, v + 256);
      // The outline sets above have seen the strokes alone; the sets from here on also see the
      // pen-up moves.
      DrawPenUpLinks(cells, trace);
      FirstOccurrenceSet(grid, v + 768);
      if (type == 3) BlockFeatures(grid, v + 1024);
      break;
    case 4:
      StraightPeripheral16(grid, v);
      DiagonalPeripheral16(grid, v + 256);
      StraightPairCounts(grid, v + 512);
      DrawPenUpLinks(cells, trace);
      FirstOccurrenceSet(grid, v + 608);
      BlockFeatures(grid, v + 864);
      DiagonalPairCounts(grid, v + 1060);
      break;
    case 5:
      StraightPeripheral16(grid, v);
      StraightPairCounts(grid, v + 256);
      // Type 5 has three stages: strokes alone, then shortened links for the multi-encounter sets,
      // then full links for the rest. Moving a set across a drawing call changes its values and
      // breaks the match with stored templates.
      DrawPartialPenUpLinks(cells, trace, rest_bytes);
      CentralMultiEncounter(grid, v + 352);
      DiagonalMultiEncounter(grid, v + 448);
      DrawPenUpLinks(cells, trace);
      StraightFamilyFirstOccurrence(grid, v + 736);
      DiagonalFamilyFirstOccurrence(grid, v + 928);
      WindowFeatures(grid, v + 992);
      break;
    case 6:
      PlaneFeatures(grid, 1, v);
      break;
    case 7:
      PlaneFeatures(grid, 4, v);
      break;
    default:
      break;
  }
}

}  // namespace qz::recog
