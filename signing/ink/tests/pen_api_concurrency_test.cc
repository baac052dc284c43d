/*
 * Runs three threads against the one ink engine of the process and checks that what they read back
 * is consistent. Two atomic flags steer them: the pen loop goes on until an export has succeeded,
 * and its `done` then ends the other two loops. The main thread sets the engine up before it
 * starts them and inspects it after joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imaging/cairo_canvas.h"
#include "signing/ink/pen_api.h"
#include "signing/ink/sign_data.h"
#include "signing/ink/tests/ink_test_support.h"

namespace qz::ink {
namespace {

class PenApiConcurrencyTest : public StateDirTest {};

// The signing window's threads all at once: the pen thread draws and records,
// the HTTP thread clears and exports, the capture thread places a
// fingerprint. The engine's lock keeps the store whole throughout.
TEST_F(PenApiConcurrencyTest, PenHttpAndCaptureThreadsShareTheEngineSafely) {
  Pen_Denilize();
  Pen_Initilize(1, imaging::Rect{0, 0, 160, 120}, 2, 1024);
  Pen_SetColor(0xFF000000);
  std::atomic<bool> done{false};
  std::atomic<bool> exported{false};  // the pen keeps drawing until the HTTP thread has exported once

  std::thread pen([&] {
    auto surface = imaging::CairoCanvas::Create(160, 120);
    auto cache = imaging::CairoCanvas::Create(160, 120);
    // A fast pen thread could finish 150 strokes before the first export, and the check that
    // `exports` is above 0 would then fail.
    for (int stroke = 0; stroke < 150 || !exported; ++stroke) {
      // x0 stays within 10..109 and y0 within 10..89, so the pen-up at x0 + 40, y0 + 24 reaches at
      // most 149, 113, inside the 160 by 120 surface.
      const int x0 = 10 + stroke % 100, y0 = 10 + stroke % 80;
      Pen_DrawPoint(surface.get(), x0, y0, Word(2, 300), PenPointType::kDown);
      Pen_DrawCachePoint(cache.get(), x0, y0, Word(2, 300), PenPointType::kDown);
      for (int i = 1; i < 8; ++i) {
        Pen_DrawPoint(surface.get(), x0 + 5 * i, y0 + 3 * i, Word(2, 300 + 50 * i), PenPointType::kMove);
        Pen_DrawCachePoint(cache.get(), x0 + 5 * i, y0 + 3 * i, Word(2, 300 + 50 * i), PenPointType::kMove);
      }
      Pen_DrawPoint(surface.get(), x0 + 40, y0 + 24, Word(2, 400), PenPointType::kUp);
      Pen_DrawCachePoint(cache.get(), x0 + 40, y0 + 24, Word(2, 400), PenPointType::kUp);
      Pen_RecordPoint(x0, y0, Word(2, 300), PenPointType::kDown);
      Pen_RecordPoint(x0 + 1, y0 + 1, Word(2, 300), PenPointType::kUp);
    }
    done = true;
  });
  std::thread http([&] {
    int exports = 0;
    while (!done) {
      std::vector<uint8_t> out;
      if (Pen_HasInk()) {
        exports += Pen_SaveImage(&out, SignImageKind::kPng);
        exports += Pen_SaveImageToRect(&out, SignImageKind::kBmp, imaging::Rect{0, 0, 80, 40});
        if (exports > 0) exported = true;
      }
      if (Pen_SaveSignData(&out)) {
        const auto parsed = ParseSignData(out);
        ASSERT_TRUE(parsed);
        // A save that caught the store in the middle of a change could show here as a count that
        // differs from the records.
        ASSERT_EQ(parsed->records.size(), static_cast<size_t>(parsed->header.record_count));
      }
      Pen_Clear();
    }
    EXPECT_GT(exports, 0);
  });
  std::thread capture([&] {
    const imaging::Image finger = imaging::Image::Filled(30, 40, 0xFFFF0000);
    while (!done) Pen_DrawFinger(nullptr, &finger);
  });
  pen.join();
  http.join();
  capture.join();

  const PenEngine main = ProcessInkEngine().MainSnapshot();
  ASSERT_FALSE(main.points.empty());
  // The colour was set once, before the threads started, so it has to survive the clears of the
  // HTTP thread.
  EXPECT_TRUE(IsType(main.points.front(), PenPointType::kColor));
  Pen_Denilize();
  Pen_Denilize();
  EXPECT_FALSE(Pen_HasInk());
}

}  // namespace
}  // namespace qz::ink
