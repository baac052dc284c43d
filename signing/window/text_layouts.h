// The signing window's text: titles, button labels and prompts. Each text is
// laid out at one size per face, in a pango context of the window's own, and
// drawn scaled to the size it is shown at, made smaller to fit the box it is
// given: on one line when that keeps most of its size, else on as many lines
// as keep it largest, and at the least size cut with an ellipsis. Scaling is
// cairo's work on fonts already loaded, so showing a text at any size or in
// any box loads no font: the font machinery's lazy work (fontconfig's
// matching and the thread pango starts for each new face, size and language)
// happens once per face and script, when the window prepares its texts at the
// start, and never under whatever memory pressure a session meets, where a
// thread that cannot start ends the program. Texts in a script the window
// did not prepare load their fonts when first shown. UI thread only.
#ifndef QZ_SIGNING_WINDOW_TEXT_LAYOUTS_H_
#define QZ_SIGNING_WINDOW_TEXT_LAYOUTS_H_

#include <cairo.h>
#include <gtk/gtk.h>
#include <pango/pango.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::window {

struct TextBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const TextBox&) const = default;
};

// Left-aligned texts start at the box's left edge; vertically a text starts
// at the box's top or sits in its middle.
enum class TextAlign { kTopLeft, kMiddleLeft, kCentered };

struct TextRequest {
  std::string_view text;  // UTF-8
  const char* face = "";  // the family the window asks for
  // The font height the text is shown at, and the least it is made; as the
  // window's sizes are given (a font's height, of which the glyphs' em takes
  // 0.8).
  double pixels = 18;
  double min_pixels = 12;
  TextBox box;
  TextAlign align = TextAlign::kTopLeft;
};

// Where and how large a text is drawn.
struct TextPlacement {
  double x = 0;
  double y = 0;
  double pixels = 0;  // the font height it is drawn at
  double width = 0;   // its extent, in the window's pixels
  double height = 0;
  bool wrapped = false;
  bool operator==(const TextPlacement&) const = default;
};

class TextLayouts {
 public:
  // The font options are those of `realized`'s window's surfaces.
  explicit TextLayouts(GtkWidget* realized);
  ~TextLayouts();
  TextLayouts(const TextLayouts&) = delete;
  TextLayouts& operator=(const TextLayouts&) = delete;

  // Lays out `texts` in `face`, with samples of every script they use and
  // the ellipsis, so that their fonts are loaded now and they are drawn from
  // what is kept.
  void Prepare(const char* face, const std::vector<std::string_view>& texts);

  TextPlacement Fit(const TextRequest& request);
  // Draws the text where Fit places it, in a COLORREF colour.
  TextPlacement Draw(cairo_t* cr, const TextRequest& request, uint32_t colorref);

 private:
  struct Fitted {
    double pixels, min_pixels;
    TextBox box;
    TextAlign align;
    TextPlacement placement;
  };
  struct Entry {
    PangoLayout* layout = nullptr;
    std::optional<Fitted> fitted;  // how the layout is set up now
  };

  Entry& EntryFor(const char* face, std::string_view text);
  // Sets the entry's layout up for the request; returns where it goes.
  TextPlacement FitEntry(Entry& entry, const TextRequest& request);

  PangoContext* context_ = nullptr;
  using Key = std::pair<std::string, std::string>;  // face, text
  // Prepared texts stay; others (a page's own title) are kept a while.
  std::map<Key, Entry> prepared_;
  std::deque<std::pair<Key, Entry>> recent_;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_TEXT_LAYOUTS_H_
