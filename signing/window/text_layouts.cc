#include "signing/window/text_layouts.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "signing/window/color_box.h"

namespace qz::window {
namespace {

// Every text is laid out at this font height and scaled from it.
constexpr double kLayoutPixels = 18;
// A font's height to the em of its glyphs, as the window's sizes are given.
constexpr double kEmPerHeight = 0.8;
// Texts kept besides the prepared ones.
constexpr size_t kRecentTexts = 16;
// A text stays on one line when that keeps this share of its size.
constexpr double kOneLineShare = 0.8;
// Halvings in the search for the size at which a text's lines fit.
constexpr int kFitSteps = 10;
// Rounding in the extents, in pixels.
constexpr double kSlack = 0.01;

// A text of each script and class of sign the window's texts use, each
// alone and mixed: the layout picks a font, and a language, for each run.
constexpr std::string_view kScriptSamples[] = {
    "汉字", "AaZz", "0129", "“”‘’，。、！？：；（）—…×", "书写 Aa 09！“确定”", "",
};

PangoLayout* NewLayout(PangoContext* context, const char* face, std::string_view text) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, face);
  pango_font_description_set_absolute_size(font, kLayoutPixels * kEmPerHeight * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  const std::string copy(text);
  pango_layout_set_text(layout, copy.c_str(), static_cast<int>(copy.size()));
  return layout;
}

PangoRectangle Logical(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return logical;
}

double Pixels(int pango_units) {
  return static_cast<double>(pango_units) / PANGO_SCALE;
}

}  // namespace

TextLayouts::TextLayouts(GtkWidget* realized) {
  cairo_surface_t* surface =
      gdk_window_create_similar_surface(gtk_widget_get_window(realized), CAIRO_CONTENT_COLOR_ALPHA, 8, 8);
  cairo_t* cr = cairo_create(surface);
  context_ = pango_cairo_create_context(cr);
  // Glyph positions as the outlines have them, not rounded to whole pixels
  // at the size laid out: they scale true.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_surface_get_font_options(surface, options);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TextLayouts::~TextLayouts() {
  for (auto& [key, entry] : prepared_) g_object_unref(entry.layout);
  for (auto& [key, entry] : recent_) g_object_unref(entry.layout);
  g_object_unref(context_);
}

void TextLayouts::Prepare(const char* face, const std::vector<std::string_view>& texts) {
  std::vector<std::string_view> all(std::begin(kScriptSamples), std::end(kScriptSamples));
  all.insert(all.end(), texts.begin(), texts.end());
  for (const std::string_view text : all) {
    Key key{face, std::string(text)};
    if (prepared_.count(key) != 0) continue;
    PangoLayout* layout = NewLayout(context_, face, text);
    Logical(layout);
    // Cut short, with the ellipsis, as a text too long for its box is.
    pango_layout_set_width(layout, PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    Logical(layout);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_width(layout, -1);
    prepared_.emplace(std::move(key), Entry{layout, std::nullopt});
  }
}

TextLayouts::Entry& TextLayouts::EntryFor(const char* face, std::string_view text) {
  Key key{face, std::string(text)};
  if (const auto it = prepared_.find(key); it != prepared_.end()) return it->second;
  const auto recent =
      std::find_if(recent_.begin(), recent_.end(), [&](const auto& entry) { return entry.first == key; });
  if (recent != recent_.end()) return recent->second;
  if (recent_.size() == kRecentTexts) {
    g_object_unref(recent_.front().second.layout);
    recent_.pop_front();
  }
  PangoLayout* layout = NewLayout(context_, face, text);
  recent_.emplace_back(std::move(key), Entry{layout, std::nullopt});
  return recent_.back().second;
}

TextPlacement TextLayouts::FitEntry(Entry& entry, const TextRequest& request) {
  const TextBox& box = request.box;
  if (entry.fitted && entry.fitted->pixels == request.pixels && entry.fitted->min_pixels == request.min_pixels &&
      entry.fitted->box == box && entry.fitted->align == request.align) {
    return entry.fitted->placement;
  }
  PangoLayout* layout = entry.layout;
  // Lines `box.width` wide at `scale`, as many as there are; or a limit on
  // their height with the last cut by the ellipsis.
  auto set_lines = [&](double scale, bool cut) {
    pango_layout_set_width(layout, std::max(1, static_cast<int>(box.width / scale * PANGO_SCALE)));
    pango_layout_set_height(layout, cut ? std::max(1, static_cast<int>(box.height / scale * PANGO_SCALE)) : -1);
    pango_layout_set_ellipsize(layout, cut ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  };
  auto lines_fit = [&](double scale) {
    set_lines(scale, false);
    const PangoRectangle logical = Logical(layout);
    return Pixels(logical.width) * scale <= box.width + kSlack && Pixels(logical.height) * scale <= box.height + kSlack;
  };

  pango_layout_set_width(layout, -1);
  pango_layout_set_height(layout, -1);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
  const PangoRectangle line = Logical(layout);
  const double nominal = request.pixels / kLayoutPixels;
  const double least = std::min(request.min_pixels, request.pixels) / kLayoutPixels;
  double scale = nominal;
  if (line.width > 0 && line.height > 0) {
    const double one_line = std::min({nominal, box.width / Pixels(line.width), box.height / Pixels(line.height)});
    if (one_line < kOneLineShare * nominal || one_line < least) {
      double lines = 0;  // the largest scale at which the lines fit, 0 for none
      if (lines_fit(nominal)) {
        lines = nominal;
      } else if (lines_fit(least)) {
        double low = least;
        double high = nominal;
        for (int i = 0; i < kFitSteps; ++i) {
          const double mid = (low + high) / 2;
          (lines_fit(mid) ? low : high) = mid;
        }
        lines = low;
      }
      if (lines > one_line) {
        scale = lines;
        set_lines(scale, false);
      } else if (one_line >= least) {
        scale = one_line;
        pango_layout_set_width(layout, -1);
        pango_layout_set_height(layout, -1);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
      } else {
        scale = least;
        set_lines(scale, true);
      }
    } else {
      scale = one_line;
    }
  }
  const PangoRectangle logical = Logical(layout);
  TextPlacement placement;
  placement.pixels = scale * kLayoutPixels;
  placement.wrapped = pango_layout_get_line_count(layout) > 1;
  placement.width = Pixels(logical.width) * scale;
  placement.height = Pixels(logical.height) * scale;
  placement.x = box.x - Pixels(logical.x) * scale;
  placement.y = box.y - Pixels(logical.y) * scale;
  if (request.align == TextAlign::kCentered) placement.x += (box.width - placement.width) / 2;
  if (request.align != TextAlign::kTopLeft) placement.y += (box.height - placement.height) / 2;
  entry.fitted = Fitted{request.pixels, request.min_pixels, box, request.align, placement};
  return placement;
}

TextPlacement TextLayouts::Fit(const TextRequest& request) {
  return FitEntry(EntryFor(request.face, request.text), request);
}

TextPlacement TextLayouts::Draw(cairo_t* cr, const TextRequest& request, uint32_t colorref) {
  Entry& entry = EntryFor(request.face, request.text);
  const TextPlacement placement = FitEntry(entry, request);
  if (request.text.empty()) return placement;
  const double scale = placement.pixels / kLayoutPixels;
  cairo_save(cr);
  cairo_translate(cr, placement.x, placement.y);
  cairo_scale(cr, scale, scale);
  SetColorRef(cr, colorref);
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, entry.layout);
  cairo_restore(cr);
  return placement;
}

}  // namespace qz::window
