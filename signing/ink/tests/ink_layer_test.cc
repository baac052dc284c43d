// The export drawn from the ink layer against the export drawn from the
// records (the walk every export used before the layer), on a set of
// signatures: the largest per-channel difference and where, per image kind,
// and the renderer state each leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/random.h"
#include "imaging/cairo_canvas.h"
#include "imaging/codec.h"
#include "signing/ink/image_export.h"
#include "signing/ink/ink_engine.h"
#include "signing/ink/sign_data.h"
#include "signing/ink/tests/ink_test_support.h"

namespace qz::ink {
namespace {

constexpr imaging::Rect kArea{0, 0, 600, 400};

struct Difference {
  int largest = 0;
  int x = -1, y = -1;
};

// How a signature arrives.
struct Session {
  const char* name;
  uint64_t seed;
  imaging::Argb color;
  int polyline_mode;
  int width_level;
  bool shown;        // drawn live, else only recorded
  bool clear_first;  // a clear after a first signature, then the signature
  bool midway;       // colour changes and exports between strokes and within one
};

void ExpectExportsAgree(InkEngine& engine, const std::string& name, int tolerance);

// Strokes wandering over the area, 2 to 9 pixels a sample, with a pressure
// that swells and fades; one stroke in five is a dot.
void Sign(InkEngine& engine, imaging::Canvas& surface, const Session& s) {
  auto cache = imaging::CairoCanvas::Create(600, 400);
  base::Random random(s.seed);
  for (int stroke = 0; stroke < 24; ++stroke) {
    int x = random.Between(20, 580), y = random.Between(20, 380);
    const int points = stroke % 5 == 4 ? 2 : random.Between(20, 160);
    double heading = random.Uniform(0, 6.283);
    if (s.midway && stroke == 8) engine.SetColor(0xFF3060C0);
    if (s.midway && stroke == 12) ExpectExportsAgree(engine, std::string(s.name) + ", between strokes", 0);
    for (int i = 0; i < points; ++i) {
      // Strokes 14 and 19 are dots, which polyline mode turns into polylines at the pen up.
      const bool halfway = i == points / 2;
      if (s.midway && (stroke == 14 || stroke == 16) && halfway) engine.SetColor(0xC0E08020 + stroke);
      if (s.midway && (stroke == 19 || stroke == 20) && halfway) {
        ExpectExportsAgree(engine, std::string(s.name) + ", within a stroke", 0);
      }
      const auto type = i == 0 ? PenPointType::kDown : i + 1 == points ? PenPointType::kUp : PenPointType::kMove;
      if (i > 0 && points > 2) {
        heading += random.Uniform(-0.5, 0.5);
        const double step = random.Uniform(2, 9);
        x = std::clamp(x + static_cast<int>(step * std::cos(heading)), 0, 599);
        y = std::clamp(y + static_cast<int>(step * std::sin(heading)), 0, 399);
      }
      const int pressure = 60 + static_cast<int>(900 * std::sin(3.14 * (i + 0.5) / points));
      const uint16_t word = Word(s.width_level, pressure);
      if (s.shown) {  // as the signing window draws: its area, then its cache
        engine.DrawPoint(&surface, x, y, word, type);
        engine.DrawCachePoint(cache.get(), x, y, word, type);
      } else {
        engine.RecordPoint(x, y, word, type);
      }
    }
  }
}

std::string Describe(const Difference& d) {
  if (d.largest == 0) return "identical";
  return "largest difference " + std::to_string(d.largest) + " at (" + std::to_string(d.x) + ", " +
         std::to_string(d.y) + ")";
}

struct Differences {
  Difference largest;
  long pixels = 0;  // pixels that differ at all
};

Differences Compare(const imaging::Image& a, const imaging::Image& b) {
  Differences d;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      int pixel = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        pixel = std::max(pixel, std::abs(static_cast<int>(a.pixel(x, y) >> shift & 0xFF) -
                                         static_cast<int>(b.pixel(x, y) >> shift & 0xFF)));
      }
      if (pixel > 0) ++d.pixels;
      if (pixel > d.largest.largest) d.largest = {pixel, x, y};
    }
  }
  return d;
}

// Pixels that are not the white or transparent white paper.
int InkPixels(const imaging::Image& picture) {
  int ink = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x)
      ink += picture.pixel(x, y) != 0xFFFFFFFF && picture.pixel(x, y) != 0x00FFFFFF;
  }
  return ink;
}

// Exports `engine` each way for every kind and prints how the pictures
// differ (as their files decode; JPEG, being lossy, by the BMP export of the
// same picture). They may differ by at most `tolerance` in a channel, the
// renderer states they leave not at all, and identical pictures must make
// identical files.
void ExpectExportsAgree(InkEngine& engine, const std::string& name, int tolerance) {
  for (int k = 0; k < 5; ++k) {
    const auto kind = static_cast<SignImageKind>(k);
    PenEngine records = engine.MainSnapshot();
    const std::optional<imaging::Image> reference = RenderPicture(records, kind);
    ASSERT_TRUE(reference);
    const std::vector<uint8_t> reference_file = *EncodeSignImage(*reference, kind);
    std::vector<uint8_t> file, picture_file;
    ASSERT_TRUE(engine.SaveImage(&file, kind));
    if (kind == SignImageKind::kJpeg) {
      ASSERT_TRUE(engine.SaveImage(&picture_file, SignImageKind::kBmp));
    } else {
      picture_file = file;
    }
    const imaging::Image expected = kind == SignImageKind::kJpeg ? *reference : *imaging::DecodeImage(reference_file);
    EXPECT_GT(InkPixels(expected), 2000) << name << " kind " << k;
    const Differences d = Compare(expected, *imaging::DecodeImage(picture_file));
    std::printf("%-32s kind %d: %s, %ld pixels differ%s\n", name.c_str(), k, Describe(d.largest).c_str(), d.pixels,
                file == reference_file ? ", same file" : "");
    EXPECT_LE(d.largest.largest, tolerance) << name << " kind " << k << ": " << Describe(d.largest);
    if (d.largest.largest == 0) {
      EXPECT_TRUE(file == reference_file) << name << " kind " << k;
    }

    const PenEngine after = engine.MainSnapshot();
    EXPECT_EQ(after.pen_color, records.pen_color);
    EXPECT_EQ(after.current_width, records.current_width);
    EXPECT_EQ(after.last_drawn_x, records.last_drawn_x);
    EXPECT_EQ(after.last_drawn_y, records.last_drawn_y);
    EXPECT_EQ(after.segment_drawn, records.segment_drawn);
  }
}

class InkLayerTest : public StateDirTest {};

// The layers see the same drawing calls on the same background as an
// export's canvas: nothing may differ.
TEST_F(InkLayerTest, ExportsFromTheLayerMatchThoseDrawnFromTheRecords) {
  const Session sessions[] = {
      {"black, polyline mode, shown", 1, 0xFF000000, 1, 2, true, false, false},
      {"black, wide pen", 2, 0xFF000000, 1, 5, true, false, false},
      {"blue, smooth mode", 3, 0xFF0000FF, 0, 2, true, false, false},
      {"teal, recorded only", 4, 0xFF2A8C7E, 1, 3, false, false, false},
      {"red, after a clear", 5, 0xFFD02030, 1, 2, true, true, false},
      {"polyline mode, midway", 6, 0xFF000000, 1, 2, true, false, true},
      {"smooth mode, midway", 7, 0xFF000000, 0, 3, true, false, true},
      {"recorded only, midway", 8, 0xFF000000, 1, 2, false, false, true},
  };
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.name);
    auto surface = imaging::CairoCanvas::Create(600, 400);
    InkEngine engine;
    engine.Initialize(s.polyline_mode, kArea, static_cast<uint8_t>(s.width_level), 1024);
    engine.SetColor(s.color);
    if (s.clear_first) {
      Sign(engine, *surface, {s.name, s.seed + 100, s.color, s.polyline_mode, s.width_level, s.shown, false, false});
      engine.Clear();
    }
    Sign(engine, *surface, s);
    ExpectExportsAgree(engine, s.name, 0);
    // A second export, from a layer that is already caught up.
    ExpectExportsAgree(engine, std::string(s.name) + ", again", 0);
  }
}

// Loaded sign data, with translucent ink and erase squares, exports the same
// either way: alone (the export draws it) and with a stroke signed over it,
// during which the layer catches up with the loaded records. So does ink that
// starts without a pen down, which the layer leaves to the walk over the
// records.
TEST_F(InkLayerTest, LoadedSignDataExportsAgree) {
  std::vector<tagPenPoint> records = {ColorRecord(0x80106030)};
  base::Random random(7);
  for (int stroke = 0; stroke < 12; ++stroke) {
    int x = random.Between(40, 560), y = random.Between(40, 360);
    records.push_back({2, static_cast<uint16_t>(x), static_cast<uint16_t>(y), Word(3, 500)});
    for (int i = 0; i < 60; ++i) {
      x = std::clamp(x + random.Between(-6, 6), 0, 599);
      y = std::clamp(y + random.Between(-6, 6), 0, 399);
      records.push_back({0, static_cast<uint16_t>(x), static_cast<uint16_t>(y), Word(3, random.Between(100, 1000))});
    }
    records.push_back({1, static_cast<uint16_t>(x), static_cast<uint16_t>(y), Word(3, 300)});
    if (stroke % 4 == 3) records.push_back({4, static_cast<uint16_t>(x), static_cast<uint16_t>(y), 12});
  }
  for (const bool leading_move : {false, true}) {
    std::vector<tagPenPoint> data = records;
    if (leading_move) data.insert(data.begin() + 1, {0, 300, 200, Word(3, 500)});
    const std::string name = leading_move ? "loaded, leading move" : "loaded, translucent";
    InkEngine engine;
    ASSERT_EQ(engine.LoadSignData(EncodeSignData({1024, 3, 600, 400, 0}, data)), 1);
    ExpectExportsAgree(engine, name, 0);
    for (int i = 0; i < 60; ++i) {
      const auto type = i == 0 ? PenPointType::kDown : i == 59 ? PenPointType::kUp : PenPointType::kMove;
      engine.RecordPoint(100 + 7 * i, 200 + (i % 9) * 4, Word(3, 300 + 10 * i), type);
    }
    ExpectExportsAgree(engine, name + ", signed over", 0);
  }
}

}  // namespace
}  // namespace qz::ink
