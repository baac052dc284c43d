// Feature extraction for one character: the trace is copied and cleaned,
// fitted into a 256 box, mapped onto a 64 x 64 grid (moment map for feature
// types 1 to 3, projection map otherwise), drawn as direction bits into a
// `DirectionGrid`, and turned into the feature vector of the model's type.
// The templates of a model are vectors of exactly this construction, so
// every count and quirk here is part of the template format. Integer
// arithmetic only; everything lives in the caller's work area.
//
// Traces are `StrokeTrace`s: int16 (x, y) pairs, (-1, 0) after each stroke,
// (-1, -1) at the end. Every reader takes a pair count and stops there even
// without the end pair.
#ifndef QZ_SIGNING_RECOG_DIRECTION_FEATURES_H_
#define QZ_SIGNING_RECOG_DIRECTION_FEATURES_H_

#include <cstdint>

namespace qz::recog {

inline constexpr int kGridSide = 64;
inline constexpr int32_t kGridBytes = kGridSide * kGridSide;
// The grid area: mapping tables, then the grid, then spare bytes that catch
// the marks drawn one cell beyond the grid's last row.
inline constexpr int32_t kGridAreaBytes = kGridBytes + 612;
inline constexpr int kMaxStrokesPerCharacter = 64;

// Direction bits of a grid cell.
enum DirectionBit : uint8_t {
  kEast = 0x01,
  kSouthEast = 0x02,
  kSouth = 0x04,
  kSouthWest = 0x08,
  kWest = 0x10,
  kNorthWest = 0x20,
  kNorth = 0x40,
  kNorthEast = 0x80,
};

struct TraceBoxResult {
  int16_t min_x, min_y, max_x, max_y;
};

// Vector bytes of a feature type (1 to 7), or -1.
int32_t FeatureSize(int type);

// Builds the vector of `type` at `work` (a 4-aligned area of `size` bytes).
// Answers 1 when built, 0 when the trace yields none (no stroke, a single
// dot, an unknown type or too small an area). `strokes` gets the number of
// strokes kept.
int32_t ExtractDirectionFeatures(const int16_t* trace, int32_t pairs, uint8_t* work, int32_t size, int32_t* strokes,
                                 int type);

// Copies and cleans `pairs` pairs of `trace` into `destination` (room for
// capacity + 2 pairs), then fits them into the 256 box. Answers the number
// of strokes kept (at most 64).
int32_t NormaliseTrace(const int16_t* trace, int32_t pairs, int16_t* destination, int32_t capacity);

// Box of the points up to the end pair and the number of stroke ends inside.
// A negative pair count means 4096.
int32_t TraceBox(const int16_t* trace, int32_t pairs, TraceBoxResult* box);

// Moves and scales the points so that they lie in 0 .. box_size - 1; a trace
// already inside is left as it is.
void FitToBox(int16_t* trace, int32_t pairs, int32_t box_size);

// Replace every point by its grid position. `area` holds the mapping tables
// (4096 bytes for the moment map, 2048 for the projection map). Both answer
// the number of strokes, or 0 for a single dot.
int32_t MomentMap(int16_t* trace, uint8_t* area);
int32_t ProjectionMap(int16_t* trace, uint8_t* area, int type);

// Clears the grid and draws every stroke of a mapped trace.
void DrawDirectionGrid(const int16_t* trace, uint8_t* grid);
// ORs the direction bits of the segment into the grid: its start, its end,
// one cell beyond its end, and each diagonal step doubled sideways.
void DrawDirectionLine(uint8_t* grid, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_DIRECTION_FEATURES_H_
