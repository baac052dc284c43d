// Synthetic writers: turn a glyph into the pen trace a person might give on
// a tablet. Each family is a fixed recipe of distortions; the training
// family and the evaluation families use different kinds of distortion, so
// an evaluation on them measures more than the training recipe itself.
//
//   training: global affine (rotation, slant, aspect), per-stroke shift,
//             scale, length and direction, a smooth sinusoidal elastic
//             field, cursive joins (pen-up links drawn as ink), stroke-order
//             swaps and reversed strokes, tablet-like resampling and jitter;
//   neat:     small distortions of other kinds (a field of Gaussian bumps,
//             speed-dependent sampling), no joins, no swaps;
//   warped:   a projective warp, bent strokes, frequent curved joins,
//             swaps and reversals, dropped points and heavier jitter.
//
// A writer is deterministic: the same glyph, family and generator state give
// the same trace.
#ifndef QZ_TOOLS_RECOGDATA_SYNTHETIC_WRITER_H_
#define QZ_TOOLS_RECOGDATA_SYNTHETIC_WRITER_H_

#include <cstdint>
#include <vector>

#include "base/random.h"
#include "tools/recogdata/glyph.h"

namespace qz::recogdata {

using base::Random;

enum class WriterFamily { kTraining, kNeat, kWarped };

// Pen strokes in tablet pixels.
struct PixelPoint {
  int16_t x, y;
};
using PixelStroke = std::vector<PixelPoint>;

// Writes `glyph` with its unit box scaled to `size` pixels and placed at
// (left, top).
std::vector<PixelStroke> WriteGlyph(const Glyph& glyph, WriterFamily family, double size, double left, double top,
                                    Random& random);

// The strokes as a `StrokeTrace`: (x, y) pairs, (-1, 0) after each stroke,
// (-1, -1) at the end.
std::vector<int16_t> ToStrokeTrace(const std::vector<PixelStroke>& strokes);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_SYNTHETIC_WRITER_H_
