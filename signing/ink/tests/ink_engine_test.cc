/*
 * Drives an ink engine through its public calls and checks what it keeps and what it emits. Pen
 * samples go in through RecordPoint, which only stores them, or through DrawPoint, which also
 * draws; results are read back from a snapshot of the engine's state, from the lines a recording
 * canvas collected, from encoded sign data and from the log file. A stroke's outcome depends on
 * the polyline mode given to Initialize: in mode 1 a stroke that is only a dot is rewritten in the
 * records at the pen up. Most cases therefore compare whole record lists, colour records included.
 */
#include "signing/ink/ink_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "imaging/recording_canvas.h"
#include "signing/ink/pen_log.h"
#include "signing/ink/sign_data.h"
#include "signing/ink/tests/ink_test_support.h"

namespace qz::ink {
namespace {

using imaging::DrawLineCall;
using imaging::RecordingCanvas;
using ::testing::ElementsAre;

constexpr imaging::Rect kCanvas{0, 0, 400, 300};
// Type bytes as they stand in the stored records. In polyline mode kStart and kPoint replace a
// dot's own down, move and up types once the pen up closes it.
constexpr uint8_t kDown = 2, kMove = 0, kUp = 1, kColor = 3, kErase = 4, kStart = 5, kPoint = 6;

// The base class sets up the state folder before engine_ is constructed and removes its members
// after engine_ is gone, so the engine logs into the test's own folder for its whole life.
class InkEngineTest : public StateDirTest {
 protected:
  // SetColor adds a record of its own, which is why the lists expected after Start begin with a
  // colour record.
  void Start(int polyline_mode = 1) {
    engine_.Initialize(polyline_mode, kCanvas, 2, 1024);
    engine_.SetColor(0xFF102030);
  }
  std::vector<tagPenPoint> Points() const { return engine_.MainSnapshot().points; }

  InkEngine engine_;
};

TEST_F(InkEngineTest, RecordsPointsAndGrowsBoundsByPointsOnly) {
  Start(0);
  engine_.RecordPoint(30, 40, Word(2, 100), PenPointType::kDown);
  // x does not fit the 16-bit record field, so the record keeps the low bits, 70000 - 65536 =
  // 4464, while the bounds grow to the full 70000.
  engine_.RecordPoint(70000, 45, Word(2, 100), PenPointType::kMove);
  // A colour change in mid stroke becomes a record between the move and the up, and leaves the
  // bounds alone.
  engine_.SetColor(0xFFAABBCC);
  engine_.RecordPoint(20, 90, Word(3, 4095), PenPointType::kUp);
  const PenEngine main = engine_.MainSnapshot();
  EXPECT_THAT(main.points, ElementsAre(ColorRecord(0xFF102030), tagPenPoint{kDown, 30, 40, Word(2, 100)},
                                       tagPenPoint{kMove, 70000 & 0xFFFF, 45, Word(2, 100)}, ColorRecord(0xFFAABBCC),
                                       tagPenPoint{kUp, 20, 90, Word(3, 4095)}));
  EXPECT_EQ(main.ink_bounds, (imaging::Rect{20, 40, 70000, 90}));
  EXPECT_EQ(main.canvas, kCanvas);
  EXPECT_EQ(main.pen_color, 0xFFAABBCCu);
}

TEST_F(InkEngineTest, HasInkOnlyForMovesErasesAndPolylinePoints) {
  struct Case {
    uint8_t type;
    bool ink;
  };
  for (const Case c : {Case{kDown, false}, Case{kUp, false}, Case{kColor, false}, Case{kStart, false}, Case{9, false},
                       Case{kMove, true}, Case{kErase, true}, Case{kPoint, true}}) {
    // A new engine for each case, as ink from an earlier type would keep HasInk true for the later
    // ones.
    InkEngine engine;
    engine.Initialize(0, kCanvas, 2, 1024);
    engine.SetColor(0xFF000000);
    EXPECT_FALSE(engine.HasInk());
    engine.RecordPoint(10, 10, 5, static_cast<PenPointType>(c.type));
    EXPECT_EQ(engine.HasInk(), c.ink) << int{c.type};
  }
}

TEST_F(InkEngineTest, LiveDotBecomesAPolylineDrawnAtItsWidthLevel) {
  Start();
  RecordingCanvas surface(400, 300);
  engine_.DrawPoint(&surface, 50, 50, Word(3, 500), PenPointType::kDown);
  engine_.DrawPoint(&surface, 51, 50, Word(3, 500), PenPointType::kMove);
  engine_.DrawPoint(&surface, 52, 51, Word(3, 500), PenPointType::kMove);
  // The last sample alone has width level 4, and only the segment ending there is 4 wide: a
  // segment takes the level of its end point.
  engine_.DrawPoint(&surface, 52, 52, Word(4, 500), PenPointType::kUp);
  EXPECT_THAT(Types(Points()), ElementsAre(kColor, kStart, kPoint, kPoint, kPoint));
  // The renderer only tapered toward the pen up (no span step), so the stroke
  // is a dot and its segments follow.
  const std::vector<DrawLineCall> polyline = {DrawLineCall{50, 50, 51, 50, 3, 0xFF102030},
                                              DrawLineCall{51, 50, 52, 51, 3, 0xFF102030},
                                              DrawLineCall{52, 51, 52, 52, 4, 0xFF102030}};
  // Lines the renderer drew before the closing polyline are ignored. The min keeps the iterator
  // inside the vector when fewer than three lines exist, so the comparison fails cleanly.
  const auto last_three = [](const std::vector<DrawLineCall>& lines) {
    return std::vector<DrawLineCall>(lines.end() - std::min<size_t>(3, lines.size()), lines.end());
  };
  EXPECT_EQ(last_three(Lines(surface)), polyline);
  EXPECT_TRUE(engine_.HasInk());

  // The cached canvas's pen up closes the same stroke again onto its surface.
  RecordingCanvas cache(400, 300);
  // The cache gets just the down and the up, yet all three segments must appear on it, so they
  // come from the records. Drawing to the cache adds no records: the list still has five entries
  // afterwards.
  engine_.DrawCachePoint(&cache, 50, 50, Word(3, 500), PenPointType::kDown);
  engine_.DrawCachePoint(&cache, 52, 52, Word(3, 500), PenPointType::kUp);
  EXPECT_EQ(last_three(Lines(cache)), polyline);
  EXPECT_THAT(Types(Points()), ElementsAre(kColor, kStart, kPoint, kPoint, kPoint));
}

TEST_F(InkEngineTest, LiveSmoothStrokeKeepsItsTypesAndGetsAClosingLine) {
  Start();
  RecordingCanvas surface(400, 300);
  engine_.DrawPoint(&surface, 20, 20, Word(2, 700), PenPointType::kDown);
  engine_.DrawPoint(&surface, 45, 30, Word(2, 700), PenPointType::kMove);
  engine_.DrawPoint(&surface, 70, 40, Word(2, 700), PenPointType::kMove);
  engine_.DrawPoint(&surface, 95, 45, Word(2, 700), PenPointType::kUp);
  EXPECT_THAT(Types(Points()), ElementsAre(kColor, kDown, kMove, kMove, kUp));
  const PenEngine main = engine_.MainSnapshot();
  // The expected closing line starts at the last drawn point, which has a meaning only once a
  // segment was drawn.
  ASSERT_TRUE(main.segment_drawn);
  // The closing line runs from the renderer's last drawn point to the point
  // recorded before the pen up, at the current width.
  EXPECT_EQ(Lines(surface).back(),
            (DrawLineCall{main.last_drawn_x, main.last_drawn_y, 70, 40, main.current_width, 0xFF102030}));
}

// The offset from the pen down decides, with the limit between 2 and 3 pixels. An up at (-2, 2)
// gives x values from 98 to 101, three pixels across, and is still a dot; an up at (3, 0) gives
// 100 to 103, equally wide, and is not.
TEST_F(InkEngineTest, RecordedStrokesBecomePolylinesOnlyWhenTheyAreDots) {
  struct Case {
    int up_dx, up_dy;
    std::vector<uint8_t> types;
  };
  for (const Case& c : {Case{2, 0, {kColor, kStart, kPoint, kPoint}}, Case{-2, 2, {kColor, kStart, kPoint, kPoint}},
                        Case{3, 0, {kColor, kDown, kMove, kUp}}, Case{0, -3, {kColor, kDown, kMove, kUp}}}) {
    InkEngine engine;
    engine.Initialize(1, kCanvas, 2, 1024);
    engine.SetColor(0xFF000000);
    engine.RecordPoint(100, 100, Word(2, 300), PenPointType::kDown);
    engine.RecordPoint(101, 101, Word(2, 300), PenPointType::kMove);
    engine.RecordPoint(100 + c.up_dx, 100 + c.up_dy, Word(2, 300), PenPointType::kUp);
    EXPECT_EQ(Types(engine.MainSnapshot().points), c.types) << c.up_dx << "," << c.up_dy;
  }
}

TEST_F(InkEngineTest, WithoutPolylineModeStrokesAreNeverClosed) {
  Start(0);
  // Down and up on the same pixel would be a dot in polyline mode; here the types must stay as
  // recorded.
  engine_.RecordPoint(100, 100, Word(2, 300), PenPointType::kDown);
  engine_.RecordPoint(100, 100, Word(2, 300), PenPointType::kUp);
  EXPECT_THAT(Types(Points()), ElementsAre(kColor, kDown, kUp));
}

TEST_F(InkEngineTest, ClearLeavesOneColourRecordAndForgetsTheFingerprint) {
  Start();
  engine_.SetColor(0xFF00FF00);
  engine_.RecordPoint(10, 10, Word(2, 300), PenPointType::kDown);
  engine_.RecordPoint(40, 10, Word(2, 300), PenPointType::kMove);
  const imaging::Image finger = imaging::Image::Filled(20, 30, 0xFFFF0000);
  // A null canvas draws nothing but the fingerprint is still remembered, which the assertion below
  // confirms before Clear is tested.
  engine_.DrawFinger(nullptr, &finger);
  ASSERT_TRUE(engine_.finger_present());
  engine_.Clear();
  const PenEngine main = engine_.MainSnapshot();
  // The remaining record holds the colour set last, not the one from Start, so ink added after a
  // clear keeps the current pen colour.
  EXPECT_THAT(main.points, ElementsAre(ColorRecord(0xFF00FF00)));
  EXPECT_EQ(main.ink_bounds, kResetBounds);
  EXPECT_EQ(main.canvas, kCanvas);
  EXPECT_FALSE(main.finger);
  EXPECT_EQ(main.finger_rect, imaging::RectF{});
  EXPECT_FALSE(engine_.finger_present());
}

TEST_F(InkEngineTest, ClearInMidStrokeNeverTouchesRecordsBeforeTheStroke) {
  Start();
  RecordingCanvas surface(400, 300);
  engine_.RecordPoint(100, 100, Word(2, 300), PenPointType::kDown);
  for (int i = 1; i <= 5; ++i) engine_.RecordPoint(100, 100, Word(2, 300), PenPointType::kMove);
  // The down and five moves are dropped here, but the stroke's count goes on to 8 at the pen up.
  // Stepping back 8 records in a list of three would run over the colour record and past the
  // front. The move that now comes first takes the kStart type.
  engine_.Clear();
  engine_.DrawPoint(&surface, 100, 100, Word(2, 300), PenPointType::kMove);
  engine_.DrawPoint(&surface, 100, 101, Word(2, 300), PenPointType::kUp);
  // The count says 8 points; only the two after the clear are the stroke's.
  EXPECT_THAT(Points(), ElementsAre(ColorRecord(0xFF102030), tagPenPoint{kStart, 100, 100, Word(2, 300)},
                                    tagPenPoint{kPoint, 100, 101, Word(2, 300)}));
}

TEST_F(InkEngineTest, DenitializeResetsPenStoreAndPicturesAndCountsStarts) {
  engine_.Initialize(1, kCanvas, 5, 1024);
  engine_.Initialize(1, kCanvas, 5, 1024);
  EXPECT_EQ(engine_.gdiplus_references(), 2);
  EXPECT_FLOAT_EQ(engine_.MainSnapshot().base_width, 5.0f);
  engine_.SetBackground(imaging::Image::Filled(4, 4, 0xFF0000FF), 1, 2, 3, 4);
  engine_.RecordPoint(10, 10, Word(5, 300), PenPointType::kMove);
  // The first Deinitialize already resets the pen, records and background although one start is
  // still counted; only the canvas rectangle stays.
  engine_.Deinitialize();
  const PenEngine main = engine_.MainSnapshot();
  EXPECT_TRUE(main.points.empty());
  EXPECT_EQ(main.ink_bounds, kResetBounds);
  EXPECT_FLOAT_EQ(main.base_width, 2.0f);
  EXPECT_FLOAT_EQ(main.current_width, 1.0f);
  EXPECT_FALSE(main.background);
  EXPECT_EQ(main.background_rect, imaging::RectF{});
  EXPECT_EQ(main.canvas, kCanvas);
  EXPECT_EQ(engine_.gdiplus_references(), 1);
  engine_.Deinitialize();
  // One call more than there were starts: the count must stop at 0.
  engine_.Deinitialize();
  EXPECT_EQ(engine_.gdiplus_references(), 0);
}

TEST_F(InkEngineTest, SignDataRoundTripsRecordsHeaderAndCanvas) {
  engine_.Initialize(1, imaging::Rect{10, 20, 410, 320}, 3, 2048);
  engine_.SetColor(0x80FF0000);
  engine_.RecordPoint(30, 40, Word(3, 100), PenPointType::kDown);
  engine_.RecordPoint(60, 45, Word(3, 900), PenPointType::kMove);
  engine_.RecordPoint(90, 50, Word(3, 20), PenPointType::kUp);
  engine_.RecordPoint(70, 60, 5, PenPointType::kErase);
  std::vector<uint8_t> data;
  ASSERT_TRUE(engine_.SaveSignData(&data));
  const std::vector<tagPenPoint> records = Points();
  ASSERT_EQ(data.size(), 20 + 7 * records.size());
  // Five little-endian 32-bit fields: 2048 is 00 08 00 00, then width 3, canvas size 400 (0x190)
  // by 300 (0x12C), and 5 records. Each record takes 7 bytes: type, x, y and the pressure word, so
  // the second starts at 20 + 7 = 27, and its word 3 << 12 | 100 = 0x3064 is stored as 100, 0x30.
  EXPECT_THAT(std::vector<uint8_t>(data.begin(), data.begin() + 20),
              ElementsAre(0x00, 0x08, 0, 0, 3, 0, 0, 0, 0x90, 0x01, 0, 0, 0x2C, 0x01, 0, 0, 5, 0, 0, 0));
  // The second record, the pen down, byte for byte.
  EXPECT_THAT(std::vector<uint8_t>(data.begin() + 27, data.begin() + 34), ElementsAre(kDown, 30, 0, 40, 0, 100, 0x30));

  InkEngine other;
  ASSERT_EQ(other.LoadSignData(data), 1);
  const PenEngine loaded = other.MainSnapshot();
  EXPECT_EQ(loaded.points, records);
  // Only the canvas size is stored, so the origin (10, 20) is lost and the loaded canvas starts at
  // zero.
  EXPECT_EQ(loaded.canvas, (imaging::Rect{0, 0, 400, 300}));
  // Bounds are not in the data but rebuilt from the records; the erase at (70, 60) sets the bottom
  // edge.
  EXPECT_EQ(loaded.ink_bounds, (imaging::Rect{30, 40, 90, 60}));
  EXPECT_TRUE(loaded.taper_skip);
  std::vector<uint8_t> again;
  ASSERT_TRUE(other.SaveSignData(&again));
  EXPECT_EQ(again, data);
}

TEST_F(InkEngineTest, SignDataNeedsInk) {
  Start();
  engine_.RecordPoint(30, 40, Word(3, 100), PenPointType::kDown);
  std::vector<uint8_t> data{1, 2, 3};
  // A lone pen down is not ink, and a refused save must leave the caller's buffer untouched.
  EXPECT_FALSE(engine_.SaveSignData(&data));
  EXPECT_THAT(data, ElementsAre(1, 2, 3));
}

TEST_F(InkEngineTest, RefusedSignDataLeavesTheEngineAsItWas) {
  Start();
  engine_.RecordPoint(30, 40, Word(3, 100), PenPointType::kMove);
  const std::vector<tagPenPoint> before = Points();
  // The header's canvas width is 0, which is refused; the second attempt is cut to 19 bytes, one
  // short of the header.
  std::vector<uint8_t> bad = EncodeSignData({1024, 2, 0, 300, 0}, before);
  EXPECT_EQ(engine_.LoadSignData(bad), 0);
  EXPECT_EQ(engine_.LoadSignData(std::span<const uint8_t>(bad).first(19)), 0);
  EXPECT_EQ(Points(), before);
  EXPECT_EQ(engine_.gdiplus_references(), 1);
}

TEST_F(InkEngineTest, LogStartsWithTheDateAndTimesEveryLine) {
  Start();
  engine_.Clear();
  const std::string log = qz::testing::ReadWholeFile(root_ / "QZTabletSign" / "qzpenengine.log");
  const std::string time = R"(\d{1,2}:\d{1,2}:\d{1,2}    )";
  // The date line ends in a bare newline, the others in CR LF. The match covers the whole log, so
  // SetColor must not write a line, and the spelling of the entries counts.
  const std::regex expected(R"(\d{4}/\d{1,2}/\d{1,2}-\d{1,2}:\d{1,2}:\d{1,2} \n)" + time + "Pen_Initilize~~~~~~~\r\n" +
                            time + "Pen_Clear\r\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

// A log over 4 MiB is deleted at the start, and one that reaches 4 MiB
// starts anew at the next line: either way the log begins with the date.
TEST_F(InkEngineTest, TheLogNeverGrowsPastFourMebibytes) {
  // With 40 bytes left, the log fills up while the engine runs, since the two entries written
  // below take at least 31 and 20 bytes. The other sizes are at and just over the limit before the
  // start.
  for (const std::uintmax_t size : {kPenLogLimit - 40, kPenLogLimit, kPenLogLimit + 1}) {
    const auto path = *PenLogPath();
    std::filesystem::remove(path);
    std::ofstream(path) << std::string(size, 'x');
    Start();
    engine_.Clear();
    const std::string log = qz::testing::ReadWholeFile(path);
    EXPECT_LE(log.size(), kPenLogLimit) << size;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d{1,2}/\d{1,2}-)"))) << size;
    // The entry that triggers a fresh log must itself be written to it, not dropped with the old
    // contents.
    EXPECT_NE(log.find("Pen_Clear\r\n"), std::string::npos) << size;
  }
}

}  // namespace
}  // namespace qz::ink
