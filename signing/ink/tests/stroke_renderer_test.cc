/*
 * Checks how pen points become lines of varying width. A pressure curve is built into a PenEngine
 * first, then points go through DrawStrokePoint, which cuts long segments into pieces, draws a
 * B-spline through a window of four points and lets the width follow the pressure gradually. Most
 * checks read the lines logged by a RecordingCanvas; one compares real pixels. The engine carries
 * window, width and last drawn position from call to call, so the order of the points within a
 * stroke matters.
 */
#include "signing/ink/stroke_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "imaging/cairo_canvas.h"
#include "imaging/recording_canvas.h"
#include "signing/ink/pen_smooth.h"
#include "signing/ink/tests/ink_test_support.h"

namespace qz::ink {
namespace {

using imaging::DrawLineCall;
using imaging::RecordingCanvas;

// The curve has to be in place before a width is asked for, so the tests start from an engine that
// already has one.
PenEngine NewEngine(int pressure_levels = 1024, uint8_t width_level = 2) {
  PenEngine engine;
  BuildPressureCurve(engine, pressure_levels, width_level);
  return engine;
}

TEST(PressureCurveTest, PassesThroughItsNodesScaledByFactorAndLevel) {
  const double pressures[] = {1, 4, 24, 64, 132, 195, 220, 310, 400, 500, 600, 720, 850, 900, 1024};
  const double heights[] = {0.05, 0.1, 0.15, 0.18, 0.22, 0.25, 0.3, 0.37, 0.45, 0.58, 0.75, 0.86, 0.95, 0.97, 1.0};
  for (const int levels : {1024, 2048}) {
    const double scale = levels == 2048 ? 2 : 1;
    for (const int level : {1, 2, 15}) {
      // The curve is built at width level 2 while the words carry 1, 2 and 15: the level in the
      // word scales the width, not the one given at building. Node 500 with height 0.58 gives 2 *
      // 0.58 * 2 = 2.32 at level 2, and with 2048 levels the same node sits at pressure 1000.
      PenEngine engine = NewEngine(levels, 2);
      for (int i = 0; i < 15; ++i) {
        const int p = static_cast<int>(pressures[i] * scale);
        EXPECT_NEAR(PressureToWidth(engine, Word(level, p)), 2 * heights[i] * level, 1e-5)
            << "levels " << levels << " level " << level << " node " << i;
      }
    }
  }
}

TEST(PressureCurveTest, StaysPositiveAndBoundedAndIsClampedAboveTheLastNode) {
  PenEngine engine = NewEngine();
  // Pressure 0 lies below the first node, at 1, and must still give a visible width.
  for (int p = 0; p <= 1024; ++p) {
    const float width = PressureToWidth(engine, Word(2, p));
    EXPECT_GT(width, 0.0f) << p;
    EXPECT_LE(width, 4.0f + 1e-5f) << p;
  }
  // A pad with more levels than the curve was built for cannot widen the pen.
  EXPECT_FLOAT_EQ(PressureToWidth(engine, Word(2, 1024)), 4.0f);
  EXPECT_FLOAT_EQ(PressureToWidth(engine, Word(2, 4095)), 4.0f);
}

TEST(PressureCurveTest, IsRebuiltForOtherLevelsAndSetsBaseWidthAboveLevelTwo) {
  PenEngine engine = NewEngine(1024, 2);
  // On the curve for 1024 levels a pressure of 2048 is past the end and gets the full width, 2 *
  // 1.0 * 2 = 4.
  EXPECT_FLOAT_EQ(PressureToWidth(engine, Word(2, 2048)), 4.0f);
  EXPECT_FLOAT_EQ(engine.base_width, 2.0f);
  BuildPressureCurve(engine, 2048, 5);
  // The rebuild changes the level and base width kept in the engine, yet the widths below still
  // follow the level 2 in their words.
  EXPECT_EQ(engine.smooth.width_level(), 5);
  EXPECT_FLOAT_EQ(engine.base_width, 5.0f);
  EXPECT_NEAR(PressureToWidth(engine, Word(2, 1000)), 2 * 2 * 0.58, 1e-5);  // the doubled node 500
  EXPECT_FLOAT_EQ(PressureToWidth(engine, Word(2, 2048)), 4.0f);
}

TEST(SmoothWindowTest, CutsSegmentsIntoPiecesOfAboutTwentyPixels) {
  struct Case {
    int length, pieces;
  };
  // The expected counts are (length + 10) / 20 in whole numbers, and at least 1: 29 gives 1, 30
  // gives 2, 65535 gives 3277. The length is the x distance here, not the straight one: 49 across
  // and 16 down is about 51.5 pixels long and still makes two pieces.
  for (const Case c :
       {Case{3, 1}, Case{29, 1}, Case{30, 2}, Case{49, 2}, Case{50, 3}, Case{700, 35}, Case{65535, 3277}}) {
    CPenSmooth smooth;
    smooth.StartStroke();
    smooth.AddSmoothPoint(0, 0, 0);
    smooth.AddSmoothPoint(c.length, c.length / 3, 0);
    EXPECT_EQ(smooth.piece_count(), c.pieces) << c.length;
    int pieces = 0;
    while (smooth.has_pieces_left()) {
      smooth.NextSmoothSegment();
      ++pieces;
    }
    EXPECT_EQ(pieces, c.pieces);
    // Index 3 is the newest point of the window. Rounding in the division into pieces must not
    // leave it short of the real end, or the next segment would start from the wrong place.
    EXPECT_EQ(smooth.x(3), c.length);  // the last piece is the point itself
    EXPECT_EQ(smooth.y(3), c.length / 3);
  }
}

TEST(StrokeRendererTest, MovesWithinTwoPixelsAreDroppedAndThreePixelsAreDrawn) {
  PenEngine engine = NewEngine();
  RecordingCanvas canvas(200, 200);
  DrawStrokePoint(engine, &canvas, PenPointType::kDown, Word(2, 500), 50, 50);
  DrawStrokePoint(engine, &canvas, PenPointType::kMove, Word(2, 500), 51, 50);
  DrawStrokePoint(engine, &canvas, PenPointType::kMove, Word(2, 500), 52, 52);
  EXPECT_TRUE(canvas.calls().empty());
  EXPECT_FALSE(engine.segment_drawn);
  // The distance is taken from the last point kept, 50,50, and not from the dropped 52,52, which
  // lies within two pixels of this one; slow movement therefore adds up until it is drawn.
  DrawStrokePoint(engine, &canvas, PenPointType::kMove, Word(2, 500), 53, 50);
  EXPECT_FALSE(Lines(canvas).empty());
  EXPECT_TRUE(engine.segment_drawn);
}

// The uniform cubic B-spline of four control points at u in [0, 1], in double.
double Spline(double p0, double p1, double p2, double p3, double u) {
  // At u = 0 the sum is (p0 + 4 * p1 + p2) / 6 and at u = 1 it is (p1 + 4 * p2 + p3) / 6, so the
  // windows of neighbouring pieces meet at the same point.
  const double v = 1 - u;
  return (v * v * v * p0 + (3 * u * u * u - 6 * u * u + 4) * p1 + (-3 * u * u * u + 3 * u * u + 3 * u + 1) * p2 +
          u * u * u * p3) /
         6;
}

TEST(StrokeRendererTest, DrawnPointsLieOnTheBSplineOfTheStroke) {
  // Segments under 30 pixels are one piece each, so the control polygon is the
  // pen-down point three times and then the moves.
  const int xs[] = {20, 40, 55, 60, 45};
  const int ys[] = {20, 25, 40, 62, 70};
  PenEngine engine = NewEngine();
  RecordingCanvas canvas(200, 200);
  DrawStrokePoint(engine, &canvas, PenPointType::kDown, Word(2, 600), xs[0], ys[0]);
  std::vector<int> qx = {xs[0], xs[0], xs[0]}, qy = {ys[0], ys[0], ys[0]};
  std::vector<std::pair<double, double>> expected;
  for (int i = 1; i < 5; ++i) {
    DrawStrokePoint(engine, &canvas, PenPointType::kMove, Word(2, 600), xs[i], ys[i]);
    qx.push_back(xs[i]);
    qy.push_back(ys[i]);
    // The newest four control points form the window for this move.
    const size_t j = qx.size() - 4;
    // A joint is where two pieces meet, rounded to a whole pixel by the + 3. For the first move
    // the x joints are (20 + 80 + 20 + 3) / 6 = 20 and (20 + 80 + 40 + 3) / 6 = 23, the y joints
    // 20 and 21, so m is 3 and three lines are expected.
    const auto joint = [&](size_t a, const std::vector<int>& q) { return (q[a] + 4 * q[a + 1] + q[a + 2] + 3) / 6; };
    const int m = std::max(std::abs(joint(j + 1, qx) - joint(j, qx)), std::abs(joint(j + 1, qy) - joint(j, qy)));
    for (int t = 1; t <= m; ++t) {
      const double u = static_cast<double>(t) / m;
      // The half pixel moves the curve from pixel corners to pixel centres.
      expected.emplace_back(Spline(qx[j], qx[j + 1], qx[j + 2], qx[j + 3], u) + 0.5,
                            Spline(qy[j], qy[j + 1], qy[j + 2], qy[j + 3], u) + 0.5);
    }
  }
  const std::vector<DrawLineCall> lines = Lines(canvas);
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_NEAR(lines[0].x0, xs[0] + 0.5, 1e-4);
  EXPECT_NEAR(lines[0].y0, ys[0] + 0.5, 1e-4);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NEAR(lines[i].x1, expected[i].first, 1e-4) << i;
    EXPECT_NEAR(lines[i].y1, expected[i].second, 1e-4) << i;
    if (i > 0) {
      // Exact equality is intended: a line starts from the stored end of the one before, so no gap
      // can open between them.
      EXPECT_EQ(lines[i].x0, lines[i - 1].x1);
      EXPECT_EQ(lines[i].y0, lines[i - 1].y1);
    }
  }
}

TEST(StrokeRendererTest, LongSegmentsDrawAllTheirPiecesWithoutOverrun) {
  PenEngine engine = NewEngine();
  RecordingCanvas canvas(100, 100);
  DrawStrokePoint(engine, &canvas, PenPointType::kDown, Word(2, 500), 0, 0);
  DrawStrokePoint(engine, &canvas, PenPointType::kMove, Word(2, 500), 1262, 0);
  DrawStrokePoint(engine, &canvas, PenPointType::kMove, Word(2, 500), 1262, 65535);
  const std::vector<DrawLineCall> lines = Lines(canvas);
  ASSERT_FALSE(lines.empty());
  // The curve lags one joint behind the newest point and ends near it.
  EXPECT_NEAR(engine.last_drawn_x, 1262.5, 1.0);
  // Pieces here are about 20 pixels long and the curve ends at the joint next to the second newest
  // point, near 65515.
  EXPECT_GT(engine.last_drawn_y, 65535 - 30);
  // Only the pieces near the canvas were drawn (a piece's window of four
  // points reaches about 60 pixels).
  for (const DrawLineCall& line : lines) EXPECT_LT(std::min(line.x0, line.x1), 100 + 80) << line.x0;
}

// The same strokes on a small canvas and on a large one give the small one
// the same pixels: skipping what lies outside changes nothing inside, nor the
// renderer's state for what follows.
TEST(StrokeRendererTest, PiecesOutsideTheCanvasAreSkippedWithoutChangingThePicture) {
  const auto draw = [](imaging::Canvas& canvas, PenEngine& engine) {
    // The stroke leaves the small canvas and returns several times. The point at x = 65535 is
    // outside the large canvas too, so both engines have something to skip.
    const int points[][2] = {{20, 30}, {90, 40}, {400, 900}, {3000, 60}, {70, 70}, {10, 95}, {65535, 2}, {50, 50}};
    DrawStrokePoint(engine, &canvas, PenPointType::kDown, Word(9, 300), points[0][0], points[0][1]);
    for (size_t i = 1; i < std::size(points); ++i) {
      const auto type = i + 1 == std::size(points) ? PenPointType::kUp : PenPointType::kMove;
      DrawStrokePoint(engine, &canvas, type, Word(9, 200 + 90 * static_cast<int>(i)), points[i][0], points[i][1]);
    }
  };
  auto small = imaging::CairoCanvas::Create(100, 100);
  auto large = imaging::CairoCanvas::Create(4000, 1000);
  PenEngine on_small = NewEngine(1024, 9), on_large = NewEngine(1024, 9);
  // The recorder passes the drawing on to the small canvas, so its pixels and its line count come
  // from the same run.
  RecordingCanvas recorded(*small);
  draw(recorded, on_small);
  draw(*large, on_large);
  int inked = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      ASSERT_EQ(small->GetPixel(x, y), large->GetPixel(x, y)) << x << "," << y;
      // Counting opaque pixels keeps the comparison from passing on two blank pictures.
      inked += imaging::AlphaOf(small->GetPixel(x, y)) == 0xFF;
    }
  }
  EXPECT_GT(inked, 300);
  // Position and width must come out identical, not just close, so a skipped piece still has to
  // advance them as a drawn one does.
  EXPECT_EQ(on_small.last_drawn_x, on_large.last_drawn_x);
  EXPECT_EQ(on_small.last_drawn_y, on_large.last_drawn_y);
  EXPECT_EQ(on_small.current_width, on_large.current_width);
  // Far fewer lines than the thousands the excursions take.
  EXPECT_LT(Lines(recorded).size(), 1000u);
}

TEST(StrokeRendererTest, WidthMovesAtMostPointTwoPerStepDuringMoves) {
  PenEngine engine = NewEngine();
  RecordingCanvas canvas(400, 400);
  DrawStrokePoint(engine, &canvas, PenPointType::kDown, Word(2, 50), 10, 10);
  int pressure = 50;
  for (int i = 1; i <= 12; ++i) {
    pressure = pressure == 50 ? 1024 : 50;
    // Steps of 25 pixels stay under the 30 at which a segment is split, so each move is one piece
    // with about 25 lines in which the width can change.
    DrawStrokePoint(engine, &canvas, PenPointType::kMove, Word(2, pressure), 10 + 25 * i, 10 + 7 * (i % 3));
  }
  const std::vector<DrawLineCall> lines = Lines(canvas);
  ASSERT_GT(lines.size(), 100u);
  float lowest = lines[0].width, highest = lines[0].width;
  for (size_t i = 1; i < lines.size(); ++i) {
    // The two pressures call for widths roughly 3 apart; without the limit that would be a visible
    // jump between two neighbouring lines.
    EXPECT_LE(std::fabs(lines[i].width - lines[i - 1].width), 0.2f + 1e-5f) << i;
    lowest = std::min(lowest, lines[i].width);
    highest = std::max(highest, lines[i].width);
  }
  EXPECT_GT(highest - lowest, 1.0f);  // it did follow the pressure
}

TEST(StrokeRendererTest, PenUpShortensTheSpanAndTapersToTheEndAtHalfWidth) {
  PenEngine engine = NewEngine();
  RecordingCanvas canvas(400, 400);
  DrawStrokePoint(engine, &canvas, PenPointType::kDown, Word(2, 800), 10, 50);
  DrawStrokePoint(engine, &canvas, PenPointType::kMove, Word(2, 800), 35, 50);
  DrawStrokePoint(engine, &canvas, PenPointType::kMove, Word(2, 800), 60, 50);
  // The lines of the moves are dropped, so the counts below belong to the pen-up alone.
  canvas.ClearLog();
  DrawStrokePoint(engine, &canvas, PenPointType::kUp, Word(2, 800), 85, 50);
  const std::vector<DrawLineCall> lines = Lines(canvas);
  // The span runs between the joints (10 + 4*35 + 60 + 3) / 6 = 35 and
  // (35 + 4*60 + 85 + 3) / 6 = 60: 25 steps, of which 22 are drawn; then a
  // taper of five pieces from the last drawn point.
  ASSERT_EQ(lines.size(), 22u + 5u);
  const DrawLineCall& last_span_line = lines[21];
  const float w = engine.current_width;
  // The width has already been advanced one step past the last line drawn, so adding the step
  // between the two lines before it gives the width that the taper starts from.
  EXPECT_FLOAT_EQ(last_span_line.width + (lines[20].width - lines[19].width), w);
  const float from_x = last_span_line.x1;
  // The way from the last drawn point to the pen-up is cut into five equal parts, with widths of
  // 0.9, 0.8, 0.7, 0.6 and 0.5 of w.
  for (int i = 0; i < 5; ++i) {
    const DrawLineCall& taper = lines[22 + i];
    EXPECT_NEAR(taper.x0, from_x + (85 - from_x) * i / 5, 1e-4) << i;
    EXPECT_NEAR(taper.x1, from_x + (85 - from_x) * (i + 1) / 5, 1e-4) << i;
    EXPECT_NEAR(taper.width, w - (i + 1) * w / 10, 1e-5) << i;
  }
  // The taper ends on the raw pen position, without the half pixel that the curve points carry.
  EXPECT_FLOAT_EQ(lines.back().x1, 85);
  EXPECT_FLOAT_EQ(lines.back().y1, 50);
  EXPECT_NEAR(lines.back().width, w / 2, 1e-5);
}

TEST(StrokeRendererTest, PenUpOnTheLastPointDrawsNeitherSpanNorTaper) {
  PenEngine engine = NewEngine();
  RecordingCanvas canvas(400, 400);
  DrawStrokePoint(engine, &canvas, PenPointType::kDown, Word(2, 800), 10, 50);
  DrawStrokePoint(engine, &canvas, PenPointType::kMove, Word(2, 800), 30, 50);
  canvas.ClearLog();
  // The pen-up repeats the position of the last move, so there is no distance left to draw, even
  // though the stroke had visible lines before.
  DrawStrokePoint(engine, &canvas, PenPointType::kUp, Word(2, 800), 30, 50);
  EXPECT_TRUE(canvas.calls().empty());
}

TEST(StrokeRendererTest, NothingIsDrawnOrChangedWithoutACanvas) {
  PenEngine engine = NewEngine();
  DrawStrokePoint(engine, nullptr, PenPointType::kDown, Word(2, 800), 10, 50);
  DrawStrokePoint(engine, nullptr, PenPointType::kMove, Word(2, 800), 40, 50);
  // Even the pen-down stays out of the smoothing window, so a later call with a canvas does not
  // continue from points that were not drawn.
  EXPECT_EQ(engine.smooth.window_count(), 0);
  EXPECT_FALSE(engine.segment_drawn);
}

}  // namespace
}  // namespace qz::ink
