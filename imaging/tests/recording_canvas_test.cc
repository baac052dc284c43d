/*
 * Checks that a RecordingCanvas logs the calls that change a picture with their exact arguments,
 * both alone and in front of another canvas. DrawEveryKindOfCall issues one fixed sequence of six
 * calls; one test compares the log with it entry by entry, and another makes a mock canvas expect
 * the same sequence. Its literals, the expected log and the mock's expectations therefore have to
 * change together. The other tests cover what reads return without a delegate and how a logged
 * call prints.
 */
#include "imaging/recording_canvas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace qz::imaging {
namespace {

using testing::ElementsAre;
using testing::Return;

class MockCanvas : public Canvas {
 public:
  MOCK_METHOD(int, width, (), (const, override));
  MOCK_METHOD(int, height, (), (const, override));
  MOCK_METHOD(void, Clear, (Argb color), (override));
  MOCK_METHOD(void, ClearRect, (int x, int y, int width, int height, Argb color), (override));
  MOCK_METHOD(void, DrawLine, (float x0, float y0, float x1, float y1, float width, Argb color), (override));
  MOCK_METHOD(void, FillRect, (const RectF& rect, Argb color), (override));
  MOCK_METHOD(void, DrawImage, (const Image& image, const RectF& dest), (override));
  MOCK_METHOD(Argb, GetPixel, (int x, int y), (const, override));
  MOCK_METHOD(void, SetPixel, (int x, int y, Argb color), (override));
  MOCK_METHOD(Image, Snapshot, (double dpi), (const, override));
};

// Compares dimensions alone, so the 3 by 2 image drawn above the mock matches ImageOfSize(3, 2)
// whatever its pixels are.
MATCHER_P2(ImageOfSize, width, height, "") {
  return arg.width() == width && arg.height() == height;
}

// Takes a CanvasCall, so the concrete call structs that the print test passes are converted first
// and go through the output operator of the common type.
std::string Printed(const CanvasCall& call) {
  std::ostringstream out;
  out << call;
  return out.str();
}

// Drawing calls made by the tests below, with values a float cannot hold exactly.
void DrawEveryKindOfCall(Canvas& canvas) {
  canvas.Clear(0x00FFFFFF);
  canvas.ClearRect(-2, 3, 4, 5, 0x00FFFFFF);
  canvas.DrawLine(0.1f, 5.5f, 9.3f, 1e-7f, 0, 0xFF102030);
  canvas.FillRect({1.5f, -2, 0.3f, 4}, 0x80FF0000);
  canvas.DrawImage(Image::Filled(3, 2, 0xFF000000), {0, 0.25f, 6, 4});
  canvas.SetPixel(-1, 7, 0xFFFFFFFF);
}

TEST(RecordingCanvasTest, RecordsChangingCallsInOrderWithExactArguments) {
  RecordingCanvas canvas(100, 50);
  DrawEveryKindOfCall(canvas);
  // Reads leave no entry: eight calls are made on the canvas, and the expected log ends at the
  // sixth, SetPixel.
  canvas.GetPixel(1, 1);
  canvas.Snapshot();

  EXPECT_THAT(
      canvas.calls(),
      ElementsAre(CanvasCall{ClearCall{0x00FFFFFF}}, CanvasCall{ClearRectCall{-2, 3, 4, 5, 0x00FFFFFF}},
                  CanvasCall{DrawLineCall{0.1f, 5.5f, 9.3f, 1e-7f, 0, 0xFF102030}},
                  CanvasCall{FillRectCall{{1.5f, -2, 0.3f, 4}, 0x80FF0000}},
                  CanvasCall{DrawImageCall{3, 2, {0, 0.25f, 6, 4}}}, CanvasCall{SetPixelCall{-1, 7, 0xFFFFFFFF}}));

  canvas.ClearLog();
  EXPECT_TRUE(canvas.calls().empty());
  canvas.FillRect({0, 0, 1, 1}, 0xFF000000);
  EXPECT_THAT(canvas.calls(), ElementsAre(CanvasCall{FillRectCall{{0, 0, 1, 1}, 0xFF000000}}));
}

TEST(RecordingCanvasTest, WithoutADelegateReadsAsTransparent) {
  RecordingCanvas canvas(4, 3);
  // An opaque fill of the whole canvas, so that one that really painted would give 0xFF000000 at
  // (1, 1) instead of 0.
  canvas.FillRect({0, 0, 4, 3}, 0xFF000000);
  EXPECT_EQ(canvas.width(), 4);
  EXPECT_EQ(canvas.height(), 3);
  EXPECT_EQ(canvas.GetPixel(1, 1), 0u);

  const Image snapshot = canvas.Snapshot(200);
  EXPECT_EQ(snapshot.width(), 4);
  EXPECT_EQ(snapshot.height(), 3);
  EXPECT_EQ(snapshot.dpi_x(), 200);
  EXPECT_THAT(snapshot.pixels(), testing::Each(0x00FFFFFFu));

  // Sizes out of range are clamped, not refused: -3 becomes 0, and one past kMaxImageSide becomes
  // kMaxImageSide.
  const RecordingCanvas oversized(-3, kMaxImageSide + 1);
  EXPECT_EQ(oversized.width(), 0);
  EXPECT_EQ(oversized.height(), kMaxImageSide);
}

TEST(RecordingCanvasTest, ForwardsEveryCallToTheDelegate) {
  MockCanvas delegate;
  // The size expectations stay outside the sequence, so the canvas may ask for them at any point
  // and any number of times.
  EXPECT_CALL(delegate, width()).WillRepeatedly(Return(640));
  EXPECT_CALL(delegate, height()).WillRepeatedly(Return(480));
  {
    // Chains the expectations made in this scope: each call must arrive once, in the order
    // written.
    testing::InSequence in_order;
    EXPECT_CALL(delegate, Clear(0x00FFFFFFu));
    EXPECT_CALL(delegate, ClearRect(-2, 3, 4, 5, 0x00FFFFFFu));
    EXPECT_CALL(delegate, DrawLine(0.1f, 5.5f, 9.3f, 1e-7f, 0.0f, 0xFF102030u));
    EXPECT_CALL(delegate, FillRect(RectF{1.5f, -2, 0.3f, 4}, 0x80FF0000u));
    EXPECT_CALL(delegate, DrawImage(ImageOfSize(3, 2), RectF{0, 0.25f, 6, 4}));
    EXPECT_CALL(delegate, SetPixel(-1, 7, 0xFFFFFFFFu));
    EXPECT_CALL(delegate, GetPixel(2, 3)).WillOnce(Return(0xFF00FF00u));
    EXPECT_CALL(delegate, Snapshot(150.0)).WillOnce(Return(Image::Filled(5, 5, 0xFF0000FF)));
  }

  RecordingCanvas canvas(delegate);
  EXPECT_EQ(canvas.width(), 640);
  EXPECT_EQ(canvas.height(), 480);
  DrawEveryKindOfCall(canvas);
  EXPECT_EQ(canvas.GetPixel(2, 3), 0xFF00FF00u);
  EXPECT_EQ(canvas.Snapshot(150).pixel(4, 4), 0xFF0000FFu);
  // GetPixel and Snapshot reached the delegate too but are not logged, which leaves the six
  // drawing calls.
  EXPECT_EQ(canvas.calls().size(), 6u);
}

TEST(RecordingCanvasTest, PrintsCallsWithEveryDigitTheValuesNeed) {
  // 1.0000001f needs eight significant digits; at a stream's default six it would print as 1. A
  // fixed nine digits would in turn print 0.1f as 0.100000001.
  EXPECT_EQ(Printed(DrawLineCall{0.1f, 5.5f, 9, 1.0000001f, 0, 0xFF102030}),
            "DrawLine(0.1, 5.5, 9, 1.0000001, width 0, color 0xFF102030)");
  EXPECT_EQ(Printed(FillRectCall{{1.5f, -2, 0.3f, 4}, 0x0000000A}), "FillRect(1.5, -2, 0.3, 4, color 0x0000000A)");
  EXPECT_EQ(Printed(DrawImageCall{3, 2, {0, 0.25f, 6, 4}}), "DrawImage(3x2 picture into 0, 0.25, 6, 4)");
  EXPECT_EQ(Printed(SetPixelCall{-1, 7, 0xFFFFFFFF}), "SetPixel(-1, 7, color 0xFFFFFFFF)");
  EXPECT_EQ(Printed(ClearCall{0x00FFFFFF}), "Clear(color 0x00FFFFFF)");
  EXPECT_EQ(Printed(ClearRectCall{-2, 3, 4, 5, 0x00FFFFFF}), "ClearRect(-2, 3, 4, 5, color 0x00FFFFFF)");
}

}  // namespace
}  // namespace qz::imaging
