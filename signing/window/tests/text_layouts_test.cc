#include "signing/window/text_layouts.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <string>

#include "signing/window/tests/font_threads.h"

namespace qz::window {
namespace {

constexpr char kFace[] = "Simsun";
constexpr char kLong[] = "笔迹已满，请点“确定”或“重签”";

class TextLayoutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_realize(window_);
    texts_ = std::make_unique<TextLayouts>(window_);
    texts_->Prepare(kFace, {kLong, "书写完毕后点“确定”！"});
  }
  void TearDown() override {
    texts_.reset();
    if (window_) gtk_widget_destroy(window_);
  }

  GtkWidget* window_ = nullptr;
  std::unique_ptr<TextLayouts> texts_;
};

void ExpectInside(const TextPlacement& at, const TextBox& box, const std::string& what) {
  constexpr double kSlack = 0.5;
  EXPECT_GE(at.x, box.x - kSlack) << what;
  EXPECT_GE(at.y, box.y - kSlack) << what;
  EXPECT_LE(at.x + at.width, box.x + box.width + kSlack) << what;
  EXPECT_LE(at.y + at.height, box.y + box.height + kSlack) << what;
}

// A text keeps its size where it fits, loses a little on one line, wraps
// onto lines rather than lose much, and at the least size is cut; it always
// stays inside its box.
TEST_F(TextLayoutsTest, TextsFitTheirBox) {
  struct Case {
    const char* text;
    double pixels, min_pixels;
    TextBox box;
    enum { kWhole, kSmallerLine, kLines, kLeast } expect;
  };
  const Case cases[] = {
      {"指纹采集失败", 52, 18, {20, 30, 560, 330}, Case::kWhole},
      {kLong, 52, 18, {20, 30, 560, 330}, Case::kSmallerLine},  // the 600-px area
      {kLong, 35, 18, {20, 30, 360, 165}, Case::kSmallerLine},  // the 400-px area
      {kLong, 18, 12, {5, 2, 134, 36}, Case::kLines},           // a title beside the buttons
      {kLong, 111, 18, {20, 30, 300, 400}, Case::kLines},
      {kLong, 18, 12, {5, 2, 40, 16}, Case::kLeast},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.text) + " at " + std::to_string(c.pixels) + " in " +
                             std::to_string(c.box.width) + "x" + std::to_string(c.box.height);
    const TextPlacement at = texts_->Fit({c.text, kFace, c.pixels, c.min_pixels, c.box});
    switch (c.expect) {
      case Case::kWhole:
        EXPECT_EQ(at.pixels, c.pixels) << what;
        EXPECT_FALSE(at.wrapped) << what;
        break;
      case Case::kSmallerLine:
        EXPECT_LT(at.pixels, c.pixels) << what;
        EXPECT_GE(at.pixels, 0.8 * c.pixels) << what;
        EXPECT_FALSE(at.wrapped) << what;
        EXPECT_GT(at.width, 0.95 * c.box.width) << what;  // no smaller than it must be
        break;
      case Case::kLines:
        EXPECT_TRUE(at.wrapped) << what;
        EXPECT_GT(at.pixels, c.min_pixels) << what;
        break;
      case Case::kLeast:
        EXPECT_EQ(at.pixels, c.min_pixels) << what;
        EXPECT_LE(at.width, c.box.width + 0.5) << what;
        continue;  // a box lower than a line at the least size holds one line
    }
    ExpectInside(at, c.box, what);
  }
}

TEST_F(TextLayoutsTest, CentredTextsSitInTheMiddle) {
  const TextBox box{10, 10, 90, 30};
  const TextPlacement at = texts_->Fit({"确定", kFace, 18, 12, box, TextAlign::kCentered});
  EXPECT_NEAR(at.x - box.x, box.x + box.width - (at.x + at.width), 0.5);
  EXPECT_NEAR(at.y - box.y, box.y + box.height - (at.y + at.height), 0.5);
}

// Drawn, the whole text is there (its last sign too) and nothing outside
// the box: in a 600-px area the prompt once ran past the right edge.
TEST_F(TextLayoutsTest, DrawnInkStaysInTheBoxAndReachesItsEnd) {
  constexpr int kWidth = 600;
  constexpr int kHeight = 440;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const TextBox box{20, 70, 560, 330};
  texts_->Draw(cr, {kLong, kFace, 52, 18, box}, 0x0000FF);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  int left = kWidth, right = -1, top = kHeight, bottom = -1;
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
      if (((p >> 16) & 0xFF) > 0x80 && (p & 0xFF) < 0x80) {  // red ink
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  cairo_surface_destroy(surface);
  ASSERT_GE(right, 0) << "no ink";
  EXPECT_GE(left, box.x);
  EXPECT_LT(right, box.x + box.width);
  EXPECT_GE(top, box.y);
  EXPECT_LT(bottom, box.y + box.height);
  // The closing quotation mark sits near the end of the line.
  EXPECT_GT(right, box.x + 0.9 * box.width);
}

// Prepared, the window's texts and any other of the same scripts show at
// any size in any box without the text layout starting a font thread; a
// face it was not prepared for starts them (so the count sees them).
TEST_F(TextLayoutsTest, PreparedTextsShowAtAnySizeWithoutAFontThread) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 100);
  cairo_t* cr = cairo_create(surface);
  const int before = FontThreadsStarted();
  for (const char* text : {kLong, "书写完毕后点“确定”！", "客户 Zhang San 签名：2024-06-01", "×"}) {
    for (double pixels = 9; pixels < 120; pixels += 9.7) {
      for (const double width : {30.0, 150.0, 1200.0}) {
        texts_->Draw(cr, {text, kFace, pixels, 12, {0, 0, width, 60}}, 0);
      }
    }
  }
  EXPECT_EQ(FontThreadsStarted(), before);

  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Monospace 23.5");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "control", -1);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  EXPECT_GT(FontThreadsStarted(), before);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace qz::window
