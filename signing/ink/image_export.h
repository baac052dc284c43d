// Turning the main canvas's records into pictures: an encoded image of the
// canvas at 300 dpi for the signing window's reply, and a replay onto a
// surface it shows. Both walk the store once, in order, with the engine's own
// renderer state, and leave that state (pen colour included) as the last
// record left it.
#ifndef QZ_SIGNING_INK_IMAGE_EXPORT_H_
#define QZ_SIGNING_INK_IMAGE_EXPORT_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/canvas.h"
#include "imaging/image.h"
#include "signing/ink/drawing_work.h"
#include "signing/ink/ink_types.h"
#include "signing/ink/pen_engine.h"

namespace qz::ink {

inline constexpr double kExportDpi = 300.0;

// Draws the canvas as the kind wants it: cleared to its background (opaque
// white, transparent white 0x00FFFFFF for kPng), the background picture, the
// records with erase squares set to the background value and clipped to the
// picture, then the fingerprint picture. The picture is the engine's canvas
// size at 300 dpi; nullopt when a side is outside 1..8192 or there is no
// memory for the picture.
std::optional<imaging::Image> RenderPicture(PenEngine& engine, SignImageKind kind);

// Encodes a rendered picture: kBmp as a 32-bit BMP, kJpeg as JFIF, kGif with
// white as the transparent colour on a palette that keeps white exact, PNG
// for the rest; all at the picture's dpi. nullopt when the encoder fails.
std::optional<std::vector<uint8_t>> EncodeSignImage(const imaging::Image& picture, SignImageKind kind);

// RenderPicture then EncodeSignImage; false (and `out` untouched) when either fails.
bool RenderImage(PenEngine& engine, SignImageKind kind, std::vector<uint8_t>* out);

// Draws the records onto `surface` without pictures or clearing. Erase squares
// are filled with the opaque `background_rgb` (0xRRGGBB), clipped to the
// engine's canvas shrunk by `margin` pixels on every side.
void ReplayOnDeviceContext(PenEngine& engine, imaging::Canvas& surface, uint32_t background_rgb, int margin);

// Where a walk over the records has got to.
struct ReplayCursor {
  size_t next = 0;  // the next record to draw
  int prev_x = 0;   // the previous point
  int prev_y = 0;
  float poly_x = 0;  // the previous polyline point
  float poly_y = 0;
};

// ReplayOnDeviceContext of at most `max_records` records from the cursor on;
// the cursor moves past them.
void ReplaySlice(PenEngine& engine, imaging::Canvas& surface, uint32_t background_rgb, int margin, ReplayCursor& at,
                 size_t max_records);

// The drawing work of a replay's slice: about 20 ms, which is as long as a
// close or a clear waits for a replay to stop.
inline constexpr int64_t kReplaySliceWork = 2000;

// A replay drawn a slice at a time, so that its caller can stop between
// slices. It draws from its own copy of the records and renderer state, so
// the engine they came from may change meanwhile.
class SlicedReplay {
 public:
  SlicedReplay(PenEngine engine, uint32_t background_rgb, int margin);

  bool done() const { return cursor_.next >= engine_.points.size(); }

  // Draws the next records that fit in `max_work` units of drawing work
  // (drawing_work.h), at least one; returns how many it drew.
  size_t DrawSlice(imaging::Canvas& surface, int64_t max_work);

 private:
  PenEngine engine_;
  uint32_t background_rgb_;
  int margin_;
  ReplayCursor cursor_;
  DrawingWorkMeter work_;
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_IMAGE_EXPORT_H_
