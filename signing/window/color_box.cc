/*
 * Paints a push button in layers with cairo: background, one-pixel bevel, face, a veil when
 * disabled and last the label through TextLayouts. Later layers cover earlier ones, so their order
 * is part of the result.
 */
#include "signing/window/color_box.h"

#include "signing/window/text_layouts.h"

namespace qz::window {
namespace {

void FillRect(cairo_t* cr, double x, double y, double w, double h, uint32_t colorref) {
  // cairo takes a negative size as a rectangle to the left or upward, so a button too small for
  // its frame would otherwise paint outside its place.
  if (w <= 0 || h <= 0) return;
  SetColorRef(cr, colorref);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

}  // namespace

void SetColorRef(cairo_t* cr, uint32_t colorref) {
  cairo_set_source_rgb(cr, (colorref & 0xFF) / 255.0, ((colorref >> 8) & 0xFF) / 255.0,
                       ((colorref >> 16) & 0xFF) / 255.0);
}

void DrawColorBox(cairo_t* cr, int width, int height, const ColorBoxLook& look, TextLayouts& texts) {
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  FillRect(cr, 0, 0, width, height, kButtonFace);
  // The frame: a light outer edge and a dark inner one, swapped when pushed.
  const double x = 3;
  const double y = 3;
  // A 59 by 30 button has its frame from 3 to 56 across and its face from 5 to 54.
  const double w = width - 6;
  const double h = height - 6;
  const uint32_t top_left = look.pressed ? 0x696969 : kButtonHighlight;
  const uint32_t bottom_right = look.pressed ? kButtonHighlight : 0x696969;
  FillRect(cr, x, y, w, 1, top_left);
  FillRect(cr, x, y, 1, h, top_left);
  FillRect(cr, x, y + h - 1, w, 1, bottom_right);
  FillRect(cr, x + w - 1, y, 1, h, bottom_right);
  const double fx = x + 2;
  const double fy = y + 2;
  const double fw = w - 4;
  const double fh = h - 4;
  FillRect(cr, fx, fy, fw, fh, look.pressed ? look.pushed : look.face);
  if (!look.enabled) {
    SetColorRef(cr, kButtonFace);
    // Squares with an even px + py, such as (5, 5) but not (6, 5), gather in one path for a single
    // fill.
    for (int py = static_cast<int>(fy); py < fy + fh; ++py) {
      for (int px = static_cast<int>(fx); px < fx + fw; ++px) {
        if ((px + py) % 2 == 0) cairo_rectangle(cr, px, py, 1, 1);
      }
    }
    cairo_fill(cr);
  }
  if (!look.text.empty()) {
    const double shift = look.pressed ? 1 : 0;
    TextRequest text{look.text, look.font_face.c_str(), static_cast<double>(look.font_pixels), kLeastButtonPixels,
                     {fx + shift, fy + shift, fw, fh}, TextAlign::kCentered};
    if (!look.enabled) {
      TextRequest shadow = text;
      shadow.box.x += 1;
      shadow.box.y += 1;
      texts.Draw(cr, shadow, kButtonHighlight);
    }
    texts.Draw(cr, text, look.enabled ? kButtonText : kGrayText);
  }
  cairo_restore(cr);
}

}  // namespace qz::window
