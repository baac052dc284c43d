/*
 * Forwards each call to a single InkEngine that is created on first use and keeps its points,
 * canvas and pictures between calls. Results and failure values come back from the engine
 * unchanged. Nothing here checks arguments or takes a lock, so a guarantee about threads or null
 * surfaces has to be kept inside InkEngine.
 */
#include "signing/ink/pen_api.h"

namespace qz::ink {

// The function-local static is built once even when two threads make the first call together. The
// reference stays valid until the static is destroyed at program exit.
InkEngine& ProcessInkEngine() {
  static InkEngine engine;
  return engine;
}

void Pen_Initilize(int polyline_mode, imaging::Rect canvas, uint8_t width_level, int32_t pressure_levels) {
  ProcessInkEngine().Initialize(polyline_mode, canvas, width_level, pressure_levels);
}
void Pen_Denilize() {
  ProcessInkEngine().Deinitialize();
}
void Pen_SetColor(imaging::Argb color) {
  ProcessInkEngine().SetColor(color);
}
// The unnamed scale stops here: the picture's size comes from width and height alone.
void Pen_SetBackground(const imaging::Image& picture, float /*scale*/, float x, float y, float width, float height) {
  ProcessInkEngine().SetBackground(picture, x, y, width, height);
}
void Pen_Clear() {
  ProcessInkEngine().Clear();
}
void Pen_DrawPoint(imaging::Canvas* surface, int x, int y, uint16_t word, PenPointType type) {
  ProcessInkEngine().DrawPoint(surface, x, y, word, type);
}
void Pen_RecordPoint(int x, int y, uint16_t word, PenPointType type) {
  ProcessInkEngine().RecordPoint(x, y, word, type);
}
void Pen_DrawCachePoint(imaging::Canvas* surface, int x, int y, uint16_t word, PenPointType type) {
  ProcessInkEngine().DrawCachePoint(surface, x, y, word, type);
}
void Pen_DrawFinger(imaging::Canvas* surface, const imaging::Image* picture) {
  ProcessInkEngine().DrawFinger(surface, picture);
}
void Pen_Redraw(imaging::Canvas& surface, uint32_t background_rgb, int margin) {
  ProcessInkEngine().Redraw(surface, background_rgb, margin);
}
std::optional<SlicedReplay> Pen_StartReplay(uint32_t background_rgb, int margin) {
  return ProcessInkEngine().StartReplay(background_rgb, margin);
}
bool Pen_HasInk() {
  return ProcessInkEngine().HasInk();
}
bool Pen_SaveImage(std::vector<uint8_t>* out, SignImageKind kind) {
  return ProcessInkEngine().SaveImage(out, kind);
}
bool Pen_SaveImageToRect(std::vector<uint8_t>* out, SignImageKind kind, imaging::Rect target) {
  return ProcessInkEngine().SaveImageToRect(out, kind, target);
}
bool Pen_SaveSignData(std::vector<uint8_t>* out) {
  return ProcessInkEngine().SaveSignData(out);
}
int Pen_LoadSignData(std::span<const uint8_t> data) {
  return ProcessInkEngine().LoadSignData(data);
}

}  // namespace qz::ink
