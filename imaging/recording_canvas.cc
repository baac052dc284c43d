/*
 * Logs drawing calls and prints them as text. Each drawing method appends a value to one shared
 * list and then, if there is a delegate, passes the same arguments on; the reading methods ask the
 * delegate or give a fixed answer. The printing operators format floats and colours through the
 * small wrappers Num and Color, and the variant's operator picks the one for the call it holds.
 */
#include "imaging/recording_canvas.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace qz::imaging {
namespace {

// Selects the operator below, whose text does not depend on the stream's precision or flags.
struct Num {
  float value;
};

std::ostream& operator<<(std::ostream& out, Num num) {
  char text[32];
  // Gives the shortest text that reads back as the same float, so 9 prints as "9". There is no
  // terminator; the length comes from the returned pointer.
  const auto result = std::to_chars(text, text + sizeof text, num.value);
  return out.write(text, result.ptr - text);
}

struct Color {
  Argb value;
};

std::ostream& operator<<(std::ostream& out, Color color) {
  char text[16];
  // Eight digits keep a zero alpha visible, as in 0x00FFFFFF.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(color.value));
  return out << text;
}

std::ostream& operator<<(std::ostream& out, const RectF& rect) {
  return out << Num{rect.x} << ", " << Num{rect.y} << ", " << Num{rect.width} << ", " << Num{rect.height};
}

int ClampSide(int side) {
  return std::clamp(side, 0, kMaxImageSide);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ClearCall& call) {
  return out << "Clear(color " << Color{call.color} << ")";
}

std::ostream& operator<<(std::ostream& out, const ClearRectCall& call) {
  return out << "ClearRect(" << call.x << ", " << call.y << ", " << call.width << ", " << call.height << ", color "
             << Color{call.color} << ")";
}

std::ostream& operator<<(std::ostream& out, const DrawLineCall& call) {
  return out << "DrawLine(" << Num{call.x0} << ", " << Num{call.y0} << ", " << Num{call.x1} << ", " << Num{call.y1}
             << ", width " << Num{call.width} << ", color " << Color{call.color} << ")";
}

std::ostream& operator<<(std::ostream& out, const FillRectCall& call) {
  return out << "FillRect(" << call.rect << ", color " << Color{call.color} << ")";
}

std::ostream& operator<<(std::ostream& out, const DrawImageCall& call) {
  return out << "DrawImage(" << call.image_width << "x" << call.image_height << " picture into " << call.dest << ")";
}

std::ostream& operator<<(std::ostream& out, const SetPixelCall& call) {
  return out << "SetPixel(" << call.x << ", " << call.y << ", color " << Color{call.color} << ")";
}

std::ostream& operator<<(std::ostream& out, const CanvasCall& call) {
  // The spelled-out return type keeps the reference; a deduced one would try to copy the stream. A
  // new alternative needs its own operator, or it would convert back to the variant and call this
  // one without end.
  return std::visit([&out](const auto& c) -> std::ostream& { return out << c; }, call);
}

RecordingCanvas::RecordingCanvas(int width, int height)
    : width_(ClampSide(width)), height_(ClampSide(height)), delegate_(nullptr) {}

// The size is read once, so a later change in the delegate's size would not show here.
RecordingCanvas::RecordingCanvas(Canvas& delegate)
    : width_(delegate.width()), height_(delegate.height()), delegate_(&delegate) {}

void RecordingCanvas::Clear(Argb color) {
  // Logging comes first, as in the other drawing methods, so the entry stays even if the delegate
  // throws.
  calls_.push_back(ClearCall{color});
  if (delegate_) delegate_->Clear(color);
}

void RecordingCanvas::ClearRect(int x, int y, int width, int height, Argb color) {
  calls_.push_back(ClearRectCall{x, y, width, height, color});
  if (delegate_) delegate_->ClearRect(x, y, width, height, color);
}

void RecordingCanvas::DrawLine(float x0, float y0, float x1, float y1, float width, Argb color) {
  calls_.push_back(DrawLineCall{x0, y0, x1, y1, width, color});
  if (delegate_) delegate_->DrawLine(x0, y0, x1, y1, width, color);
}

void RecordingCanvas::FillRect(const RectF& rect, Argb color) {
  calls_.push_back(FillRectCall{rect, color});
  if (delegate_) delegate_->FillRect(rect, color);
}

void RecordingCanvas::DrawImage(const Image& image, const RectF& dest) {
  calls_.push_back(DrawImageCall{image.width(), image.height(), dest});
  if (delegate_) delegate_->DrawImage(image, dest);
}

Argb RecordingCanvas::GetPixel(int x, int y) const {
  return delegate_ ? delegate_->GetPixel(x, y) : 0;
}

void RecordingCanvas::SetPixel(int x, int y, Argb color) {
  calls_.push_back(SetPixelCall{x, y, color});
  if (delegate_) delegate_->SetPixel(x, y, color);
}

Image RecordingCanvas::Snapshot(double dpi) const {
  // Without a delegate the log is not replayed: the picture stays blank even after Clear or
  // SetPixel.
  return delegate_ ? delegate_->Snapshot(dpi) : Image::Filled(width_, height_, 0x00FFFFFF, dpi);
}

}  // namespace qz::imaging
