// The ink engine's entry points. The engine keeps the
// signature as 7-byte pen records, draws strokes live with smoothing and a
// pressure-dependent width, places background and fingerprint pictures,
// exports the canvas as BMP, JPEG, PNG or GIF at 300 dpi (optionally rescaled
// into a target rectangle) and builds and loads sign data. All entry points
// act on one process-wide engine and are safe to call from any thread. The
// signing program owns an InkEngine of its own and does not use them.
//
// A surface is the window's drawing surface (a canvas); nullptr draws nothing.
#ifndef QZ_SIGNING_INK_PEN_API_H_
#define QZ_SIGNING_INK_PEN_API_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/canvas.h"
#include "imaging/image.h"
#include "signing/ink/image_export.h"
#include "signing/ink/ink_engine.h"
#include "signing/ink/ink_types.h"

namespace qz::ink {

// The engine behind the entry points.
InkEngine& ProcessInkEngine();

// Starts the engine for a session on `canvas`: a non-zero mode closes strokes
// into polylines and makes exports close smooth strokes with a straight line;
// the pressure curve is (re)built for `pressure_levels`; the width level and
// levels go into sign data. A log over 4 MiB is deleted first.
void Pen_Initilize(int polyline_mode, imaging::Rect canvas, uint8_t width_level, int32_t pressure_levels);

// Stops the engine: default pen widths, empty store, no pictures.
void Pen_Denilize();

// The pen colour of both canvases from now on; appends a colour record.
void Pen_SetColor(imaging::Argb color);

// The background picture drawn into (x, y, width, height); `scale` is unused.
void Pen_SetBackground(const imaging::Image& picture, float scale, float x, float y, float width, float height);

// Empties the store but for a colour record of the last colour, restores the
// initial canvas and forgets the fingerprint picture.
void Pen_Clear();

// Draws the point live on the main canvas and records it; in polyline mode a
// pen up closes the stroke (a closing line, or a dot turned into a polyline).
void Pen_DrawPoint(imaging::Canvas* surface, int x, int y, uint16_t word, PenPointType type);

// Records the point without drawing; in polyline mode only a stroke whose pen
// up lies within 2 pixels of its pen down is turned into a polyline.
void Pen_RecordPoint(int x, int y, uint16_t word, PenPointType type);

// Draws the point with the cached canvas without recording it; at a pen up in
// polyline mode the main canvas's last stroke is closed again onto `surface`.
void Pen_DrawCachePoint(imaging::Canvas* surface, int x, int y, uint16_t word, PenPointType type);

// Places the fingerprint picture beside the ink (or at the top left without
// ink) and draws it; nothing without a picture.
void Pen_DrawFinger(imaging::Canvas* surface, const imaging::Image* picture);

// Replays the records onto `surface` when there is ink; erase squares take the
// opaque `background_rgb` (0xRRGGBB) and stay `margin` pixels inside the canvas.
void Pen_Redraw(imaging::Canvas& surface, uint32_t background_rgb, int margin);

// Pen_Redraw a slice at a time (SlicedReplay::DrawSlice), from a copy of the
// records taken now: the caller may stop between slices, and the engine may
// change meanwhile. Nothing when there is no ink.
std::optional<SlicedReplay> Pen_StartReplay(uint32_t background_rgb, int margin);

// The store holds a move, an erase square or a polyline point.
bool Pen_HasInk();

// The encoded canvas at 300 dpi. False with nothing to draw (no ink, no
// fingerprint, no background) or when rendering or encoding fails.
bool Pen_SaveImage(std::vector<uint8_t>* out, SignImageKind kind);

// As Pen_SaveImage with the ink moved into `target` (sides bounded to
// 1..8192); the store, bounds, canvas and pictures are as before afterwards.
bool Pen_SaveImageToRect(std::vector<uint8_t>* out, SignImageKind kind, imaging::Rect target);

// The sign data of the store; false without ink.
bool Pen_SaveSignData(std::vector<uint8_t>* out);

// Restarts the engine from sign data sent from outside and loads its records:
// 1, or 0 (engine untouched) when the data is refused (see sign_data.h).
int Pen_LoadSignData(std::span<const uint8_t> data);

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_PEN_API_H_
