// CColorBox: the signing window's coloured push button, drawn with cairo and
// pango. The face colour fills the button, the pushed colour while it is held
// down; a disabled button is veiled by a checkerboard of the button-face
// colour and its text is greyed with a white shadow; the text is centred on
// one line, shrunk to fit, and wraps or ends in an ellipsis below the least
// size (text_layouts.h).
#ifndef QZ_SIGNING_WINDOW_COLOR_BOX_H_
#define QZ_SIGNING_WINDOW_COLOR_BOX_H_

#include <cairo.h>

#include <cstdint>
#include <string>

namespace qz::window {

class TextLayouts;

// Colours are COLORREF values (0x00BBGGRR), as the window's own colours.
inline constexpr uint32_t kColorBoxFace = 0xBEBEB4;
inline constexpr uint32_t kColorBoxPushed = 0x00C83C;
inline constexpr uint32_t kButtonFace = 0xF0F0F0;
inline constexpr uint32_t kButtonText = 0x000000;
inline constexpr uint32_t kGrayText = 0x6D6D6D;
inline constexpr uint32_t kButtonHighlight = 0xFFFFFF;

struct ColorBoxLook {
  uint32_t face = kColorBoxFace;
  uint32_t pushed = kColorBoxPushed;
  bool pressed = false;
  bool enabled = true;
  std::string text;        // UTF-8
  std::string font_face;   // pango family
  int font_pixels = 18;
};

// The least font height a label is shrunk to.
inline constexpr double kLeastButtonPixels = 12;

// Sets `cr`'s source to a COLORREF.
void SetColorRef(cairo_t* cr, uint32_t colorref);

// Draws the button into (0, 0, width, height) of `cr`, its text with `texts`.
void DrawColorBox(cairo_t* cr, int width, int height, const ColorBoxLook& look, TextLayouts& texts);

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_COLOR_BOX_H_
