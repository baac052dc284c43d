#include "signing/window/sign_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "imaging/codec.h"
#include "signing/common/base64.h"
#include "signing/ink/sign_data.h"
#include "signing/window/tests/fake_tablet.h"
#include "signing/window/tests/sign_window_fixture.h"

namespace qz::window {
namespace {

using base::Base64Encode;
using ink::tagPenPoint;
using signing::Base64DecodeString;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

TEST_F(SignWindowTest, OpensOnceAndTheCloseRestoresTheAfterCloseValues) {
  Set([](session::RequestParams& p) {
    p.width = 300;
    p.height = 100;
    p.nLogo = u"logo";
    p.setText.highest_index = 1;
    p.setText.items[0] = {5, 6, u"甲"};
    p.setText.items[1] = {7, 8, u"b"};
  });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  EXPECT_TRUE(host_.shown);
  EXPECT_TRUE(tablet_.IsOpen());
  EXPECT_TRUE(window_->IsPenReading());
  EXPECT_EQ(host_.window, (imaging::Rect{761, 407, 1161, 675}));
  EXPECT_EQ(host_.area, (imaging::Rect{0, 40, 400, 240}));
  EXPECT_EQ(host_.resign_text, "重签");
  EXPECT_THAT(tablet_.texts, ElementsAre("5,6:\xbc\xd7", "7,8:b"));
  EXPECT_EQ(window_->CurrentPaintInfo().title, "logo");

  EXPECT_EQ(window_->InitializeSignSession(), -13);
  EXPECT_EQ(tablet_.opens, 1);

  window_->OnBnClickedBtnClo();
  EXPECT_FALSE(host_.shown);
  EXPECT_FALSE(tablet_.IsOpen());
  EXPECT_FALSE(window_->IsPenReading());
  EXPECT_FALSE(window_->IsSessionOpen());
  const session::RequestParams after = params_.Snapshot();
  EXPECT_EQ(after.width, 600u);
  EXPECT_EQ(after.height, 400u);
  EXPECT_TRUE(after.nLogo.empty());
  EXPECT_EQ(after.setText.highest_index, -1);
  // The next signer's pad shows none of these texts.
  EXPECT_TRUE(after.setText.items[0].text.empty());

  EXPECT_EQ(window_->InitializeSignSession(), 0);
  window_->OnBnClickedBtnClo();
}

TEST_F(SignWindowTest, FailedOpensAnswerTheirCodesAndLeaveNoSession) {
  tablet_.absent = 1;
  EXPECT_EQ(window_->InitializeSignSession(), -1);
  EXPECT_EQ(window_->GetDeviceStatus(), 0);
  tablet_.absent = 0;
  EXPECT_EQ(window_->GetDeviceStatus(), 1);
  tablet_.open_result = 4;
  EXPECT_EQ(window_->InitializeSignSession(), -3);
  EXPECT_FALSE(window_->IsSessionOpen());
  EXPECT_FALSE(host_.shown);
  tablet_.open_result = 0;
  // A session whose area cannot be had (memory ran short) fails the same way,
  // before the tablet opens.
  canvases_fail_ = true;
  EXPECT_EQ(window_->InitializeSignSession(), -3);
  EXPECT_FALSE(window_->IsSessionOpen());
  EXPECT_EQ(tablet_.opens, 1);
  canvases_fail_ = false;
  EXPECT_EQ(window_->InitializeSignSession(), 0);
  window_->OnBnClickedBtnClo();
}

// An open that runs out of memory after the session counts as open fails as
// one whose area cannot be had: no session and no open tablet left behind,
// and the next open works.
TEST_F(SignWindowTest, AnOpenThatRunsOutOfMemoryFailsAndLeavesNoSession) {
  const std::string picture =
      Base64Encode(imaging::EncodePng(imaging::Image::Filled(1200, 300, 0xFF808080), {}).value());
  struct Case {
    const char* where;
    bool with_picture;
    int canvases_until_throw;
    bool show_text_throws;
  } cases[] = {
      {"the picture's copy at the area's size", true, 1, false},
      {"the area's canvas", true, 2, false},
      {"the pad's texts, with the tablet open and its reader running", false, 0, true},
  };
  for (const Case& c : cases) {
    Set([&](session::RequestParams& p) {
      p.backPage = c.with_picture ? picture : "";
      p.setText.highest_index = 0;
      p.setText.items[0] = {5, 6, u"text"};
    });
    canvases_until_throw_ = c.canvases_until_throw;
    tablet_.show_text_throws = c.show_text_throws;
    EXPECT_EQ(window_->InitializeSignSession(), -3) << c.where;
    EXPECT_FALSE(window_->IsSessionOpen()) << c.where;
    EXPECT_FALSE(tablet_.IsOpen()) << c.where;
    EXPECT_FALSE(host_.shown) << c.where;

    canvases_until_throw_ = 0;
    tablet_.show_text_throws = false;
    EXPECT_EQ(window_->InitializeSignSession(), 0) << c.where;
    Stroke({{100, 100}, {150, 120}});
    EXPECT_TRUE(ink_.HasInk()) << c.where;
    window_->OnBnClickedBtnClo();
    EXPECT_FALSE(tablet_.IsOpen()) << c.where;
  }
}

// A refused open leaves the values in force as they were.
TEST_F(SignWindowTest, FingerFapOutsideTheRangeIsRefusedAndTheNextOpenWorks) {
  for (uint32_t bad : {3u, static_cast<uint32_t>(-5)}) {
    EXPECT_EQ(window_->InitializeSignSession([bad](session::RequestParams& p) {
      p.fingerFap = bad;
      p.width = 900;
    }),
              -14)
        << int32_t(bad);
    EXPECT_EQ(tablet_.opens, 0);
    EXPECT_FALSE(window_->IsSessionOpen());
    EXPECT_FALSE(host_.shown);
    const session::RequestParams after = params_.Snapshot();
    EXPECT_EQ(after.fingerFap, 0u);
    EXPECT_EQ(after.width, 500u);
  }
  EXPECT_EQ(window_->InitializeSignSession(), 0);
  window_->OnBnClickedBtnClo();
}

TEST_F(SignWindowTest, FingerModeWithoutScannerFallsBackToSigningOnly) {
  g_channel_count = -4;
  Set([](session::RequestParams& p) { p.fingerFap = 1; });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  EXPECT_EQ(static_cast<int32_t>(params_.Snapshot().fingerFap), -1);
  EXPECT_FALSE(host_.finger_shown);
  window_->OnBnClickedBtnClo();
}

TEST_F(SignWindowTest, ButtonStripBelowMakesTheWindowTaller) {
  Set([](session::RequestParams& p) {
    p.width = 400;
    p.height = 200;
    p.titleType = 0x1000;
  });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  EXPECT_EQ(host_.window.height(), 288);
  EXPECT_EQ(host_.layout.ok.rect.top, 245);
  EXPECT_TRUE(window_->CurrentPaintInfo().button_strip_below);
  window_->OnBnClickedBtnClo();
}

TEST_F(SignWindowTest, ShortMovesStayOutOfTheTrace) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  window_->OnPenPoint(Packed(100, 100), 300);
  window_->OnPenPoint(Packed(101, 100), 300);
  window_->OnPenPoint(Packed(100, 101), 300);
  window_->OnPenPoint(Packed(101, 101), 300);
  window_->OnPenPoint(Packed(100, 100), 0);
  EXPECT_THAT(window_->StrokeTraceValues(), ElementsAre(100, 100, 100, 100, -1, 0));
  window_->OnPenPoint(Packed(200, 100), 300);
  window_->OnPenPoint(Packed(203, 100), 300);
  EXPECT_THAT(window_->StrokeTraceValues(), ElementsAre(100, 100, 100, 100, -1, 0, 200, 100, 203, 100));
  EXPECT_TRUE(ink_.HasInk());
  window_->OnBnClickedBtnClo();
}

TEST_F(SignWindowTest, PenLiftedOutsideTheAreaEndsTheStrokeInside) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  window_->OnPenPoint(Packed(500, 100), 300);
  window_->OnPenPoint(Packed(590, 100), 300);
  window_->OnPenPoint((uint32_t(kMaxX) << 16) | DevY(100), 300);  // outside: ignored
  window_->OnPenPoint((uint32_t(kMaxX) << 16) | DevY(100), 0);    // lifted outside
  window_->OnPenPoint(Packed(10, 10), 300);
  EXPECT_THAT(window_->StrokeTraceValues(), ElementsAre(500, 100, 590, 100, 590, 100, -1, 0, 10, 10));
  const auto records = ink_.MainSnapshot().points;
  ASSERT_GE(records.size(), 3u);
  const ink::tagPenPoint& stroke_end = records[records.size() - 2];
  EXPECT_EQ(stroke_end.x, 590);
  EXPECT_EQ(stroke_end.y, 100);
  EXPECT_EQ(records.back().type, ink::TypeByte(ink::PenPointType::kDown));
  window_->OnBnClickedBtnClo();
}

TEST_F(SignWindowTest, PressureIsClampedBelowTheLevelsBeforeMasking) {
  OpenArea600x400();
  Set([](session::RequestParams& p) { p.nPenwidth = 3; });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  window_->OnPenPoint(Packed(100, 100), 5000);
  const auto records = ink_.MainSnapshot().points;
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().word, (3 << 12) | 1023);
  window_->OnBnClickedBtnClo();
}

TEST_F(SignWindowTest, PointsBeforeASessionAndWithoutDialogAreHandledAsSpecified) {
  window_->OnPenPoint(Packed(100, 100), 300);
  EXPECT_TRUE(window_->StrokeTraceValues().empty());
  OpenArea600x400();
  Set([](session::RequestParams& p) { p.showDialog = 0; });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  EXPECT_FALSE(host_.shown);
  Stroke({{100, 100}, {150, 120}, {200, 150}});
  EXPECT_TRUE(ink_.HasInk());
  EXPECT_EQ(host_.repaints, 0);
  window_->OnBnClickedBtnCon();
  EXPECT_TRUE(window_->TakeSignConfirmation());
  EXPECT_THAT(window_->GetSignImageDataUrl(params_.Snapshot()).value(), StartsWith("data:image/png;base64,"));
}

// Black ink pixels of the window's signing area in [x0, x1) by [y0, y1).
int AreaInk(SignWindow& window, int x0, int y0, int x1, int y1) {
  int ink = 0;
  window.PaintArea([&](imaging::Canvas& area) {
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < y1; ++y) ink += area.GetPixel(x, y) == 0xFF000000u;
  });
  return ink;
}

TEST_F(SignWindowTest, PadStrokesAndOkKeyConfirmAndEveryImageTypeCarriesTheInk) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  // The clear key after OK comes after the close and must not wipe the signature.
  tablet_.Push({Pen(DevX(100), DevY(100), 400), Pen(DevX(200), DevY(150), 400), Pen(DevX(300), DevY(200), 400),
                Pen(DevX(300), DevY(200), 0), Key(tablet::kPadKeyOk), Key(tablet::kPadKeyClear)});
  ASSERT_TRUE(WaitFor([&] { return window_->IsSignConfirmed(); }));  // published once closed
  EXPECT_FALSE(window_->IsSessionOpen());
  EXPECT_FALSE(host_.shown);
  EXPECT_TRUE(WaitFor([&] { return tablet_.Closes() == 1; }));

  struct Case {
    uint32_t type;
    const char* prefix;
  } cases[] = {{1, "data:image/bmp;base64,"},
               {2, "data:image/jpg;base64,"},
               {3, "data:image/png;base64,"},
               {4, "data:image/gif;base64,"},
               {7, "data:image/png;base64,"}};
  for (const Case& c : cases) {
    Set([&](session::RequestParams& p) { p.nImageType = c.type; });
    const imaging::Image picture = DecodeDataUrl(window_->GetSignImageDataUrl(params_.Snapshot()).value(), c.prefix);
    ASSERT_EQ(picture.width(), 600) << c.type;
    ASSERT_EQ(picture.height(), 400) << c.type;
    // Ink along the stroke from (100,100) through (200,150), none far from it.
    EXPECT_GT(InkInBox(picture, 140, 110, 160, 140), 0) << c.type;
    EXPECT_GT(InkInBox(picture, 240, 160, 260, 190), 0) << c.type;
    EXPECT_EQ(InkInBox(picture, 0, 250, 600, 400), 0) << c.type;
    EXPECT_EQ(InkInBox(picture, 350, 0, 600, 400), 0) << c.type;
  }
  EXPECT_FALSE(window_->GetSignDataBase64().empty());
  EXPECT_TRUE(window_->TakeSignConfirmation());
  EXPECT_FALSE(window_->TakeSignConfirmation());
}

// The most two pictures of the same size differ by in any channel of a pixel.
int MostChannelDifference(const imaging::Image& a, const imaging::Image& b) {
  const imaging::Argb* pa = a.pixels().data();
  const imaging::Argb* pb = b.pixels().data();
  int most = 0;
  for (size_t i = 0, n = a.pixels().size(); i < n; ++i) {
    if (pa[i] == pb[i]) continue;
    for (int shift = 0; shift < 32; shift += 8) {
      const int da = static_cast<int>((pa[i] >> shift) & 0xFF);
      const int db = static_cast<int>((pb[i] >> shift) & 0xFF);
      most = std::max(most, std::abs(da - db));
    }
  }
  return most;
}

// A picture wider than a 600 by 400 area, which fits it to 600 by 199.7:
// colours that change at every pixel, a translucent right part and a last
// row partly covered. Its red never falls below 160, so it never reads as ink.
imaging::Image WideBackground() {
  constexpr int kWidth = 700, kHeight = 233;
  std::vector<imaging::Argb> pixels(kWidth * kHeight);
  imaging::Argb* pixel = pixels.data();
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t alpha = x < 500 ? 255 : (x * y) & 0xFF;
      *pixel++ = alpha << 24 | (160 + x * 7 % 96) << 16 | (y * 13 & 0xFF) << 8 | ((x + y) & 0xFF);
    }
  }
  return imaging::Image(kWidth, kHeight, std::move(pixels));
}

// A picture larger than the area is kept at the size it is drawn at, yet the
// area and every export show it as the full picture drawn scaled did, pixel
// for pixel, with the ink on top. The window drops it at the close; the
// engine keeps its copy for the confirmed signature's exports.
TEST_F(SignWindowTest, ABackgroundLargerThanTheAreaShowsAndExportsAsTheFullPictureScaled) {
  const imaging::Image full = WideBackground();
  const float s = std::min(600 / 700.0f, 400 / 233.0f);
  const imaging::RectF fitted{0, 0, 700 * s, 233 * s};
  OpenArea600x400();
  Set([&](session::RequestParams& p) { p.backPage = Base64Encode(imaging::EncodePng(full, {}).value()); });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  const std::optional<imaging::Image> kept = ink_.MainSnapshot().background;
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->width(), 600);
  EXPECT_EQ(kept->height(), 200);

  const std::unique_ptr<imaging::CairoCanvas> drawn_scaled = imaging::CairoCanvas::Create(600, 400);
  drawn_scaled->FillRect({0, 0, 600, 400}, 0xFFE0F8E0);
  drawn_scaled->DrawImage(full, fitted);
  const imaging::Image expected_area = drawn_scaled->Snapshot();
  window_->PaintArea([&](imaging::Canvas& area) {
    const imaging::Image shown = area.Snapshot();
    for (int y = kBorderWidth; y < 400 - kBorderWidth; ++y) {
      ASSERT_TRUE(std::ranges::equal(shown.row(y).subspan(kBorderWidth, 600 - 2 * kBorderWidth),
                                     expected_area.row(y).subspan(kBorderWidth, 600 - 2 * kBorderWidth)))
          << "row " << y;
    }
  });

  Stroke({{100, 50}, {300, 250}, {500, 300}});
  window_->OnBnClickedBtnCon();
  ASSERT_TRUE(window_->TakeSignConfirmation());
  window_->PaintArea([](imaging::Canvas& area) { EXPECT_EQ(area.GetPixel(100, 50), 0xFFE0F8E0u); });

  // The engine as it was, holding the full picture.
  ink::InkEngine as_before;
  ASSERT_EQ(as_before.LoadSignData(Base64DecodeString(window_->GetSignDataBase64())), 1);
  as_before.SetBackground(full, fitted.x, fitted.y, fitted.width, fitted.height);
  struct Export {
    uint32_t type;
    imaging::Rect target;  // empty: the area's size
    int tolerance;         // levels a channel may differ by
  } exports[] = {{1, {}, 0},
                 {3, {}, 0},
                 {3, {0, 0, 800, 500}, 0},
                 // A target that cuts into the picture: cairo drew the full
                 // picture cut short by another routine, which rounds a
                 // colour and the alpha a level the other way here and there.
                 {5, {0, 0, 300, 150}, 2}};
  for (const Export& e : exports) {
    const auto& [type, target, tolerance] = e;
    Set([&](session::RequestParams& p) {
      p.nImageType = e.type;
      p.nImageWidth = static_cast<uint32_t>(e.target.right);
      p.nImageHeight = static_cast<uint32_t>(e.target.bottom);
    });
    const std::string url = window_->GetSignImageDataUrl(params_.Snapshot()).value();
    const auto exported = imaging::DecodeImage(Base64DecodeString(url.substr(url.find(',') + 1)));
    const auto kind = static_cast<ink::SignImageKind>(type - 1);
    std::vector<uint8_t> file;
    ASSERT_TRUE(target.right == 0 ? as_before.SaveImage(&file, kind) : as_before.SaveImageToRect(&file, kind, target));
    const auto expected = imaging::DecodeImage(file);
    ASSERT_TRUE(exported && expected) << type;
    ASSERT_EQ(exported->width(), expected->width()) << type;
    ASSERT_EQ(exported->height(), expected->height()) << type;
    EXPECT_LE(MostChannelDifference(*exported, *expected), tolerance) << type << " " << target.right;
    EXPECT_GT(InkInBox(*exported, 0, 0, exported->width(), exported->height()), 50) << type << " " << target.right;
    // The picture's part is off the paper's white, the ink's few pixels aside.
    const int rows = std::min(exported->height(), 190);
    const int columns = std::min(exported->width(), 600);
    int picture = 0;
    for (int y = 0; y < rows; ++y) {
      const imaging::Argb* row = exported->row(y).data();
      for (int x = 0; x < columns; ++x) picture += (row[x] & 0xFFFFFF) != 0xFFFFFF;
    }
    EXPECT_GT(picture, columns * rows * 9 / 10) << type << " " << target.right;
  }
}

// A pad that repeats its clear key faster than it clears: the keys taken
// together clear once, after the last of them, and the ink after it stays.
TEST_F(SignWindowTest, ClearKeysTakenTogetherClearOnceAfterTheLast) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  auto line_at = [](int y) {
    std::vector<tablet::tagPenPacket> line;
    for (int x = 100; x <= 200; x += 20) line.push_back(Pen(DevX(x), DevY(y), 400));
    line.push_back(Pen(DevX(200), DevY(y), 0));
    return line;
  };
  const tablet::tagPenPacket clear = Key(tablet::kPadKeyClear);
  std::vector<tablet::tagPenPacket> batch;
  for (const std::vector<tablet::tagPenPacket>& part :
       {line_at(100), {clear, clear}, line_at(300), {clear, clear, Key(tablet::kPadKeyThird), clear}, line_at(200)}) {
    batch.insert(batch.end(), part.begin(), part.end());
  }
  tablet_.Push(batch);
  // The trace holds the last line alone, once it is through.
  const std::vector<int16_t> last_line = {100, 200, 120, 200, 140, 200, 160, 200, 180, 200, 200, 200, 200, 200, -1, 0};
  ASSERT_TRUE(WaitFor([&] { return window_->StrokeTraceValues() == last_line; }))
      << ::testing::PrintToString(window_->StrokeTraceValues());
  EXPECT_EQ(tablet_.ClearScreens(), 1);
  for (const ink::tagPenPoint& point : ink_.MainSnapshot().points) {
    EXPECT_TRUE(point.y != 100 && point.y != 300) << point.x << "," << point.y;
  }
  window_->OnBnClickedBtnClo();
}

// An OK key ends a run of clear keys: the clear before it clears what the OK
// then confirms.
TEST_F(SignWindowTest, AClearKeyBeforeOkIsNotCoalescedWithOneAfterIt) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  tablet_.Push({Pen(DevX(100), DevY(100), 400), Pen(DevX(200), DevY(100), 400), Pen(DevX(200), DevY(100), 0),
                Key(tablet::kPadKeyClear), Pen(DevX(100), DevY(200), 400), Pen(DevX(200), DevY(200), 400),
                Pen(DevX(200), DevY(200), 0), Key(tablet::kPadKeyOk), Key(tablet::kPadKeyClear)});
  ASSERT_TRUE(WaitFor([&] { return window_->IsSignConfirmed(); }));
  const imaging::Image picture =
      DecodeDataUrl(window_->GetSignImageDataUrl(params_.Snapshot()).value(), "data:image/png;base64,");
  EXPECT_EQ(InkInBox(picture, 90, 90, 210, 110), 0);
  EXPECT_GT(InkInBox(picture, 140, 190, 160, 210), 0);
  EXPECT_EQ(tablet_.ClearScreens(), 1);
}

// A pad that presses its clear key without end keeps no close out: a thread
// that waits for the session goes before the pen reader's next clear.
TEST_F(SignWindowTest, ACloseGoesBeforeTheNextClearOfAPadPressingItsKey) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  tablet_.clears_let_go = 0;  // each clear holds the session until let go
  tablet_.Push({Key(tablet::kPadKeyClear)});
  ASSERT_TRUE(WaitFor([&] { return tablet_.ClearScreens() == 1; }));
  tablet_.Push({Key(tablet::kPadKeyClear)});  // the next press waits its turn
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    window_->OnBnClickedBtnClo();
    closed = true;
  });
  ASSERT_TRUE(WaitFor([&] { return window_->SessionWaiters() == 1; }));
  tablet_.clears_let_go = 1;
  const bool closed_first = WaitFor([&] { return closed.load(); });
  tablet_.clears_let_go = 1 << 30;
  closer.join();
  EXPECT_TRUE(closed_first);
  EXPECT_EQ(tablet_.ClearScreens(), 1);
  EXPECT_FALSE(window_->IsSessionOpen());
}

// The tablet's reader fills the driver's ring at a real-time priority where
// the process may have one; a pen reader behind normal threads waited for a
// processor long enough on a busy machine for the ring to overflow.
TEST_F(SignWindowTest, ThePenReaderRunsAtTheTabletReadersRealTimePriority) {
  bool allowed = false;
  std::thread probe([&] {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  });
  probe.join();
  if (!allowed) GTEST_SKIP() << "this process may not use a real-time priority";
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  ASSERT_TRUE(WaitFor([&] { return tablet_.reader_policy >= 0; }));
  EXPECT_EQ(tablet_.reader_policy, SCHED_FIFO);
}

// The same strokes, shown and not shown: a smooth stroke keeps its pen-down,
// move and pen-up records, a dot becomes a polyline, and the exports agree.
TEST_F(SignWindowTest, ShownAndHiddenWindowsKeepTheSameRecordsAndExportTheSameInk) {
  struct Result {
    std::vector<uint8_t> types;
    imaging::Image picture;
  };
  auto sign = [&](uint32_t show_dialog) {
    OpenArea600x400();
    Set([&](session::RequestParams& p) {
      p.showDialog = show_dialog;
      p.nImageType = 5;  // PNG on opaque white
    });
    EXPECT_EQ(window_->InitializeSignSession(), 0);
    // A stroke whose pressure rises from light to full, then a dot.
    for (int i = 0; i <= 20; ++i) window_->OnPenPoint(Packed(60 + 20 * i, 200), 40 + 49 * i);
    window_->OnPenPoint(Packed(460, 200), 0);
    for (const auto& [x, y] : {std::pair{500, 300}, {501, 300}, {501, 301}}) window_->OnPenPoint(Packed(x, y), 600);
    window_->OnPenPoint(Packed(501, 301), 0);
    Result result;
    for (const ink::tagPenPoint& p : ink_.MainSnapshot().points) result.types.push_back(p.type);
    window_->OnBnClickedBtnCon();
    EXPECT_TRUE(window_->TakeSignConfirmation());
    result.picture = DecodeDataUrl(window_->GetSignImageDataUrl(params_.Snapshot()).value(), "data:image/png;base64,");
    return result;
  };
  const Result shown = sign(1);
  const Result hidden = sign(0);

  std::vector<uint8_t> expected{3, 2};  // the session's colour, then the stroke
  expected.insert(expected.end(), 21, 0);
  expected.push_back(1);
  expected.insert(expected.end(), {5, 6, 6, 6, 6});  // the dot: down, two moves, the move and up of the lift
  EXPECT_THAT(shown.types, ElementsAreArray(expected));
  EXPECT_THAT(hidden.types, ElementsAreArray(expected));

  ASSERT_EQ(shown.picture.width(), 600);
  ASSERT_EQ(hidden.picture.width(), 600);
  EXPECT_TRUE(std::equal(shown.picture.pixels().begin(), shown.picture.pixels().end(), hidden.picture.pixels().begin(),
                         hidden.picture.pixels().end()));
  EXPECT_GT(InkInBox(shown.picture, 490, 290, 512, 312), 0);  // the dot

  // The light start of the stroke is thinner than its heavy end.
  auto thickness = [&](int x) {
    int rows = 0;
    for (int y = 180; y < 220; ++y) rows += IsInk(shown.picture.pixel(x, y));
    return rows;
  };
  EXPECT_GE(thickness(100), 1);
  EXPECT_LE(thickness(100), 2);
  EXPECT_GE(thickness(420), thickness(100) + 2);
}

TEST_F(SignWindowTest, OkWithoutInkOnTheDisplayPadClearsItAndConfirmsNothing) {
  tablet_.product_id = kDisplayPadProductId;
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  window_->OnBnClickedBtnCon();
  EXPECT_FALSE(window_->IsSignConfirmed());
  EXPECT_TRUE(window_->IsSessionOpen());
  EXPECT_EQ(tablet_.clear_screens, 1);
  EXPECT_THAT(sleeper_.sleeps(), ElementsAre(1000));
  window_->OnBnClickedBtnClo();
}

TEST_F(SignWindowTest, OkInFingerModeWithInkAsksForTheFingerprint) {
  OpenArea600x400();
  Set([](session::RequestParams& p) { p.fingerFap = 1; });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  EXPECT_FALSE(host_.finger_enabled);
  window_->OnBnClickedBtnFinger();
  Stroke({{100, 100}, {200, 200}});
  EXPECT_TRUE(host_.finger_enabled);
  window_->OnBnClickedBtnCon();
  EXPECT_FALSE(window_->IsSignConfirmed());
  EXPECT_TRUE(window_->IsSessionOpen());
  EXPECT_THAT(host_.prompts, ElementsAre("请先签名再采集指纹", "指纹采集失败"));
  window_->OnBnClickedBtnClo();
}

// What a page hears when it polls for the signature as "/QZGetSign" does:
// 0 the signature, -10 "no Sign" (poll again), -15 "no Windows" (closed
// without a signature: the page stops polling).
int PollForSignature(SignWindow& window) {
  if (window.TakeSignConfirmation()) return 0;
  return window.IsWindowShown() ? -10 : -15;
}

// Pages polling as the OK closes the session: none is told -15 while its
// signature is being confirmed, and the page that got it is never told -10
// (still writing) after. The confirmation is published only once the window
// is hidden, and a poll that asks about the window meanwhile waits for it.
TEST_F(SignWindowTest, PollsAsTheOkClosesTheSessionGetTheSignatureOnceAndThenNoWindow) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  Stroke({{100, 100}, {200, 200}});
  EXPECT_EQ(PollForSignature(*window_), -10);
  bool confirmed_before_hidden = false;
  std::future<int> during_close;
  host_.on_set_shown = [&](bool shown) {
    if (shown) return;
    confirmed_before_hidden = window_->IsSignConfirmed();
    during_close = std::async(std::launch::async, [&] { return PollForSignature(*window_); });
    during_close.wait_for(std::chrono::milliseconds(50));  // it waits for the close to end
  };
  window_->OnBnClickedBtnCon();
  host_.on_set_shown = nullptr;
  EXPECT_FALSE(confirmed_before_hidden) << "taken then, the next poll would hear -10";
  ASSERT_TRUE(during_close.valid());
  const int first = during_close.get();
  EXPECT_NE(first, -15) << "told no window while its signature was being confirmed";
  if (first != 0) {
    EXPECT_EQ(PollForSignature(*window_), 0);
  }
  EXPECT_EQ(PollForSignature(*window_), -15);

  // A poll that found no confirmation just before the OK, and asks about the
  // window just after it, is told to poll again.
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  Stroke({{100, 100}, {200, 200}});
  EXPECT_FALSE(window_->TakeSignConfirmation());
  window_->OnBnClickedBtnCon();
  EXPECT_TRUE(window_->IsWindowShown());
  EXPECT_EQ(PollForSignature(*window_), 0);
  EXPECT_EQ(PollForSignature(*window_), -15);
}

TEST_F(SignWindowTest, ClearKeepsPenReadingStoppedAfterTheClose) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  Stroke({{100, 100}, {200, 200}});
  window_->ClearSign();
  EXPECT_TRUE(window_->StrokeTraceValues().empty());
  EXPECT_FALSE(ink_.HasInk());
  Stroke({{300, 300}, {310, 300}});
  EXPECT_THAT(window_->StrokeTraceValues(), ElementsAre(300, 300, 310, 300, 310, 300, -1, 0));
  window_->OnBnClickedBtnClo();
  window_->ClearSign();
  EXPECT_FALSE(window_->IsPenReading());
}

TEST_F(SignWindowTest, ReplaysValidSignDataAndRefusesTruncatedOrHostileData) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  Stroke({{100, 100}, {150, 120}, {200, 150}, {250, 100}});
  const auto signed_records = ink_.MainSnapshot().points;
  window_->OnBnClickedBtnCon();
  const std::string sign_data = window_->GetSignDataBase64();
  ASSERT_FALSE(sign_data.empty());

  // Sign data sent raw in JSON or multipart arrives URL-decoded, its "+"
  // turned into blanks: it replays whole all the same.
  std::string blanks = sign_data;
  std::replace(blanks.begin(), blanks.end(), '+', ' ');
  ASSERT_NE(blanks, sign_data);
  struct Case {
    std::string source;
    bool replays;
  } cases[] = {
      {sign_data, true},
      {blanks, true},
      {sign_data.substr(0, 16), false},
      {sign_data.substr(0, sign_data.size() - 12), false},  // records cut off: never replayed in part
      {sign_data.substr(0, 40) + "\t" + sign_data.substr(41), false},
      {Base64Encode(std::string(40, '\xff')), false},
      {"!!!not base64", false},
      {"", false},
  };
  constexpr char kRefused[] = "笔迹数据有误，无法重现";
  constexpr char kRefusedTitle[] = "笔迹数据有误，无法重现，请关闭后重新签名";
  for (const Case& c : cases) {
    Set([&](session::RequestParams& p) {
      p.initMode = 1;
      p.sourceData = c.source;
    });
    host_.prompts.clear();
    ASSERT_EQ(window_->InitializeSignSession(), 0);
    EXPECT_EQ(host_.resign_text, "重现笔迹");
    EXPECT_EQ(host_.layout.ok.rect.width(), 90);
    // The page learns of refused data as soon as the session opens; the signer
    // sees it in the title, with what is left to do, and OK and the replay
    // button, which could do nothing, are disabled.
    EXPECT_EQ(window_->IsSignDataRefused(), !c.replays) << c.source;
    EXPECT_EQ(window_->CurrentPaintInfo().title == kRefusedTitle, !c.replays) << c.source;
    EXPECT_EQ(host_.ok_enabled, c.replays) << c.source;
    EXPECT_EQ(host_.resign_enabled, c.replays) << c.source;
    window_->OnBnClickedBtnResign();
    EXPECT_EQ(ink_.HasInk(), c.replays) << c.source;
    EXPECT_EQ(host_.prompts, c.replays ? std::vector<std::string>{} : std::vector<std::string>{kRefused});
    if (c.replays) {
      EXPECT_THAT(ink_.MainSnapshot().points, ElementsAreArray(signed_records));
      EXPECT_GT(AreaInk(*window_, 100, 95, 251, 156), 0);
    }
    window_->OnBnClickedBtnClo();
    EXPECT_FALSE(window_->IsSignDataRefused());
  }
  EXPECT_EQ(tablet_.opens, 1);
}

// Sign data whose Base64 lost its last character or two replays only where
// they were padding: a last group short of a byte the header counts is
// refused, never completed with a byte made up.
TEST_F(SignWindowTest, SignDataThatLostItsLastCharactersReplaysOnlyWhenNoByteWasLost) {
  OpenArea600x400();
  std::vector<tagPenPoint> records = {ink::ColorRecord(0xFF000000), {2, 100, 100, 0x2300}};
  // 22, 23 and 24 records: 174, 181 and 188 bytes, so the text ends in a
  // whole group, in "==" and in "=".
  for (int n = 22; n <= 24; ++n) {
    records.resize(2);
    for (int i = 2; i < n; ++i) records.push_back({0, static_cast<uint16_t>(100 + 5 * i), 120, 0x2300});
    const std::string whole = Base64Encode(ink::EncodeSignData({1024, 2, 600, 400, 0}, records));
    for (const size_t lost : {1u, 2u}) {
      const std::string cut = whole.substr(0, whole.size() - lost);
      const bool only_padding = whole.find('=', cut.size()) == cut.size();
      Set([&](session::RequestParams& p) {
        p.initMode = 1;
        p.sourceData = cut;
      });
      ASSERT_EQ(window_->InitializeSignSession(), 0);
      EXPECT_EQ(window_->IsSignDataRefused(), !only_padding) << n << " records, " << lost << " lost";
      window_->OnBnClickedBtnResign();
      EXPECT_EQ(ink_.HasInk(), only_padding) << n << " records, " << lost << " lost";
      if (only_padding) {
        EXPECT_THAT(ink_.MainSnapshot().points, ElementsAreArray(records));
      }
      window_->OnBnClickedBtnClo();
    }
  }
}

// What the window records replays whole, however long the session: here far
// more drawing than sign data from outside was once allowed, and the export
// after the replay is the signer's own, pixel for pixel.
TEST_F(SignWindowTest, ALongSessionReplaysWholeAndExportsTheSameInk) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  for (int s = 0; s < 80; ++s) {
    for (int i = 0; i <= 20; ++i) window_->OnPenPoint(Packed(20 + 28 * i, 20 + s * 9 / 2 + i % 3), 200 + 30 * i);
    window_->OnPenPoint(Packed(580, 20 + s * 9 / 2), 0);
  }
  const auto signed_records = ink_.MainSnapshot().points;
  ASSERT_GT(ink_.RecordedWork(), 45000);
  window_->OnBnClickedBtnCon();
  ASSERT_TRUE(window_->TakeSignConfirmation());
  const std::string signed_png = window_->GetSignImageDataUrl(params_.Snapshot()).value();
  const std::string sign_data = window_->GetSignDataBase64();

  Set([&](session::RequestParams& p) {
    p.initMode = 1;
    p.sourceData = sign_data;
  });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  EXPECT_FALSE(window_->IsSignDataRefused());
  window_->OnBnClickedBtnResign();
  EXPECT_THAT(ink_.MainSnapshot().points, ElementsAreArray(signed_records));
  window_->OnBnClickedBtnCon();
  ASSERT_TRUE(window_->TakeSignConfirmation());
  const std::string replayed_png = window_->GetSignImageDataUrl(params_.Snapshot()).value();
  const imaging::Image picture = DecodeDataUrl(replayed_png, "data:image/png;base64,");
  EXPECT_GT(InkInBox(picture, 20, 20, 580, 380), 20000);
  EXPECT_EQ(replayed_png, signed_png);
}

// A session takes ink up to the most a session records (so that its sign
// data replays whole): the stroke that reaches it ends there, the signer is
// told once, and no more ink is taken until the signature is cleared.
TEST_F(SignWindowTest, ASessionStopsTakingInkAtItsBound) {
  constexpr char kFull[] = "笔迹已满，请点“确定”或“重签”";
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  // One stroke zig-zagging across the area, about 580 pixels a move.
  int moves = 0;
  for (; moves < 1000 && host_.prompts.empty(); ++moves)
    window_->OnPenPoint(Packed(moves % 2 ? 10 : 590, 10 + moves % 380), 500);
  ASSERT_THAT(host_.prompts, ElementsAre(kFull));
  EXPECT_GT(moves, 100);
  const std::vector<tagPenPoint> records = ink_.MainSnapshot().points;
  EXPECT_LE(ink_.RecordedWork(), ink::kMaxSignWork);
  EXPECT_GT(ink_.RecordedWork(), ink::kMaxSignWork - 600);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.back().type, 1);  // the stroke ended where it got to
  EXPECT_EQ(records.back().x, records[records.size() - 2].x);

  for (int i = 0; i < 5; ++i) window_->OnPenPoint(Packed(300, 300), i % 2 ? 0 : 500);
  EXPECT_EQ(ink_.MainSnapshot().points.size(), records.size());
  EXPECT_THAT(host_.prompts, ElementsAre(kFull));
  EXPECT_EQ(window_->CurrentPaintInfo().title, kFull);  // said until OK, re-sign or a clear

  window_->OnBnClickedBtnCon();
  const std::string sign_data = window_->GetSignDataBase64();
  Set([&](session::RequestParams& p) {
    p.initMode = 1;
    p.sourceData = sign_data;
  });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  window_->OnBnClickedBtnResign();
  EXPECT_THAT(ink_.MainSnapshot().points, ElementsAreArray(records));
  window_->OnBnClickedBtnClo();

  // A cleared signature takes ink again.
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  for (int i = 0; i < 200; ++i) window_->OnPenPoint(Packed(i % 2 ? 10 : 590, 10 + i % 380), 500);
  EXPECT_EQ(window_->CurrentPaintInfo().title, kFull);
  window_->ClearSign();
  EXPECT_EQ(window_->CurrentPaintInfo().title, "书写完毕后点“确定”！");
  Stroke({{100, 100}, {150, 120}});
  EXPECT_TRUE(ink_.HasInk());
  window_->OnBnClickedBtnClo();
}

// The header carries the low byte of nPenwidth; data of any width replays.
TEST_F(SignWindowTest, SignDataOfEveryPenWidthReplays) {
  for (const uint32_t width : {0u, 2u, 15u, 18u, 0xFFFFFFFFu}) {
    OpenArea600x400();
    Set([&](session::RequestParams& p) { p.nPenwidth = width; });
    ASSERT_EQ(window_->InitializeSignSession(), 0);
    Stroke({{100, 100}, {150, 120}, {200, 150}, {250, 100}});
    const auto signed_records = ink_.MainSnapshot().points;
    window_->OnBnClickedBtnCon();
    const std::vector<uint8_t> data = Base64DecodeString(window_->GetSignDataBase64());
    ASSERT_GE(data.size(), 8u);
    EXPECT_THAT(std::vector<uint8_t>(data.begin() + 4, data.begin() + 8), ElementsAre(width & 0xFF, 0, 0, 0));

    Set([&](session::RequestParams& p) {
      p.initMode = 1;
      p.sourceData = Base64Encode(data);
    });
    ASSERT_EQ(window_->InitializeSignSession(), 0);
    window_->OnBnClickedBtnResign();
    EXPECT_THAT(ink_.MainSnapshot().points, ElementsAreArray(signed_records)) << width;
    // The records carry the low four bits as their width level; level 0 draws nothing.
    EXPECT_EQ(AreaInk(*window_, 100, 95, 251, 156) > 0, (width & 0xF) != 0) << width;
    window_->OnBnClickedBtnClo();
  }
}

// A replay draws slice by slice without holding the session: a close or a
// clear from another thread, or the program's end, is not held back by it and
// stops it; after a clear the area shows no ink.
TEST_F(SignWindowTest, AReplayStopsAtACloseAClearOrTheProgramsEndWithoutHoldingThem) {
  std::vector<tagPenPoint> records = {ink::ColorRecord(0xFF000000), {2, 20, 20, 0x2200}};
  for (int i = 0; i < 2000; ++i)
    records.push_back({0, static_cast<uint16_t>(20 + i % 2 * 20), static_cast<uint16_t>(20 + i % 300), 0x2200});
  const std::string source = Base64Encode(ink::EncodeSignData({1024, 2, 600, 400, 0}, records));
  enum class Stop { kClose, kClear, kProgramEnd };
  for (const Stop stop_by : {Stop::kClose, Stop::kClear, Stop::kProgramEnd}) {
    SCOPED_TRACE(static_cast<int>(stop_by));
    OpenArea600x400();
    Set([&](session::RequestParams& p) {
      p.initMode = 1;
      p.sourceData = source;
    });
    ASSERT_EQ(window_->InitializeSignSession(), 0);
    std::promise<void> drawing, release;
    std::shared_future<void> released = release.get_future().share();
    const int first = host_.repaints;
    // The first repaint shows the cleared area; the next follows a slice.
    host_.on_repaint = [&, first](int n) {
      if (n != first + 2) return;
      drawing.set_value();
      released.wait();
    };
    std::thread replay([&] { window_->OnBnClickedBtnResign(); });
    ASSERT_EQ(drawing.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto stop = std::async(std::launch::async, [&] {
      if (stop_by == Stop::kProgramEnd) {
        window_->InterruptReplay(/*for_good=*/true);
      } else if (stop_by == Stop::kClear) {
        window_->ClearSign();
      } else {
        window_->OnBnClickedBtnClo();
      }
    });
    EXPECT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.set_value();
    replay.join();
    host_.on_repaint = nullptr;
    EXPECT_LT(host_.repaints - first, 6);  // of the 21 slices, one was drawn
    if (stop_by == Stop::kClear) {
      EXPECT_FALSE(ink_.HasInk());
      EXPECT_EQ(AreaInk(*window_, 0, 0, 600, 400), 0);
    }
    window_->OnBnClickedBtnClo();
  }
  // After the program's end no replay draws.
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  const int before = host_.repaints;
  window_->OnBnClickedBtnResign();
  EXPECT_LT(host_.repaints - before, 3);
  window_->OnBnClickedBtnClo();
}

TEST_F(SignWindowTest, RecognisedTextJoinsCandidatesAndEndsTheRequest) {
  OpenArea600x400();
  Set([](session::RequestParams& p) {
    p.recognizeFlag = 1;
    p.maxCandNum = 3;
  });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  EXPECT_EQ(recognizer_.starts, 1);
  Stroke({{100, 100}, {110, 100}});
  recognizer_.candidates = std::vector<std::u16string>{u"ab", u"cd", u"ef", u"gh"};
  EXPECT_EQ(window_->GetRecognizedText(params_.Snapshot()), "ab cd ef ");
  EXPECT_THAT(recognizer_.seen, ElementsAre(100, 100, 110, 100, 110, 100, -1, 0, -1, -1));
  EXPECT_THAT(window_->StrokeTraceValues(), ElementsAre(100, 100, 110, 100, 110, 100, -1, 0));
  EXPECT_EQ(params_.Snapshot().maxCandNum, 1u);
  EXPECT_EQ(params_.Snapshot().recognizeFlag, 0u);

  Set([](session::RequestParams& p) { p.maxCandNum = 3; });
  recognizer_.recognize_ok = false;
  EXPECT_EQ(window_->GetRecognizedText(params_.Snapshot()), "");
  EXPECT_EQ(params_.Snapshot().maxCandNum, 3u);
  window_->OnBnClickedBtnClo();
}

TEST_F(SignWindowTest, CloseFromTheHttpThreadWhileThePadSendsKeysAndInk) {
  OpenArea600x400();
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(window_->InitializeSignSession(), 0);
    tablet_.Push({Pen(DevX(100), DevY(100), 400), Pen(DevX(120), DevY(110), 400), Key(tablet::kPadKeyClear),
                  Pen(DevX(130), DevY(110), 0), Key(tablet::kPadKeyOk)});
    std::thread closer([&] { window_->OnBnClickedBtnClo(); });
    closer.join();
    if (window_->IsSessionOpen()) window_->OnBnClickedBtnClo();
    EXPECT_FALSE(window_->IsSessionOpen());
    EXPECT_FALSE(host_.shown);
    OpenArea600x400();
    window_->ResetSignConfirmation();
  }
}


// One signer's signature, fetched or dropped unfetched ("/QZFinalize"), and
// then a replay session and its OK: nothing of the first signer comes back,
// whatever the replay was given. With data that replays, OK confirms that.
// The title says what the signer does next: write, or in a replay session
// have the sign data drawn first; a page's own title stands for either.
TEST_F(SignWindowTest, TheTitleSaysWhatTheSignerDoesNext) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  Stroke({{100, 100}, {200, 150}});
  window_->OnBnClickedBtnCon();
  const std::string data = window_->GetSignDataBase64();

  struct Case {
    int32_t init_mode;
    int32_t finger_fap;
    std::u16string logo;
    std::string title;
  } cases[] = {
      {1, 0, u"", kReplayTitle},
      {1, -1, u"", kReplayTitle},
      {1, 2, u"", "采集指纹完毕后点“确定”！"},
      {1, 0, u"客户签名", "客户签名"},
      {0, 0, u"", "书写完毕后点“确定”！"},
      {0, 1, u"", "书写并采集指纹完毕后点“确定”！"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(window_->InitializeSignSession([&](session::RequestParams& p) {
      p.initMode = c.init_mode;
      p.fingerFap = static_cast<uint32_t>(c.finger_fap);
      p.nLogo = c.logo;
      p.sourceData = data;
    }),
              0);
    EXPECT_EQ(window_->CurrentPaintInfo().title, c.title) << c.init_mode << " " << c.finger_fap;
    window_->OnBnClickedBtnClo();
  }
}

TEST_F(SignWindowTest, AReplaySessionHandsOutNothingOfTheSignerBefore) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  Stroke({{100, 300}, {500, 300}});
  const auto other_records = ink_.MainSnapshot().points;
  window_->OnBnClickedBtnCon();
  const std::string other_data = window_->GetSignDataBase64();
  window_->ResetSignConfirmation();

  struct Case {
    const char* name;
    bool fetched;  // else dropped unfetched
    std::string source;
  } cases[] = {
      {"fetched, refused data", true, "!!!"},
      {"dropped, refused data", false, "!!!"},
      {"dropped, no data", false, ""},
      {"fetched, data of another signature", true, other_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenArea600x400();
    ASSERT_EQ(window_->InitializeSignSession(), 0);
    Stroke({{100, 100}, {200, 150}, {300, 100}});
    window_->OnBnClickedBtnCon();
    ASSERT_TRUE(window_->IsSignConfirmed());
    if (c.fetched) {
      ASSERT_TRUE(window_->TakeSignConfirmation());
      ASSERT_NE(window_->GetSignImageDataUrl(params_.Snapshot()), "no Sign");
    } else {
      window_->OnBnClickedBtnClo();  // "/QZFinalize": the close, then the drop
      window_->ResetSignConfirmation();
      EXPECT_FALSE(ink_.HasInk());
    }

    ASSERT_EQ(window_->InitializeSignSession([&](session::RequestParams& p) {
      p.initMode = 1;
      p.sourceData = c.source;
    }),
              0);
    window_->OnBnClickedBtnCon();  // OK alone, the replay not pressed
    EXPECT_FALSE(window_->IsSignConfirmed());
    EXPECT_FALSE(ink_.HasInk());
    window_->OnBnClickedBtnResign();
    window_->OnBnClickedBtnCon();
    const bool replays = c.source == other_data;
    EXPECT_EQ(window_->TakeSignConfirmation(), replays);
    const session::RequestParams request = params_.Snapshot();
    if (!replays) {
      EXPECT_EQ(window_->GetSignImageDataUrl(request), "no Sign");
      EXPECT_EQ(window_->GetSignDataBase64(), "");
      EXPECT_TRUE(window_->StrokeTraceValues().empty());
      window_->OnBnClickedBtnClo();
      continue;
    }
    EXPECT_THAT(ink_.MainSnapshot().points, ElementsAreArray(other_records));
    const imaging::Image picture = DecodeDataUrl(window_->GetSignImageDataUrl(request).value(), "data:image/png;base64,");
    EXPECT_GT(InkInBox(picture, 100, 290, 500, 310), 0);
    EXPECT_EQ(InkInBox(picture, 0, 0, 600, 250), 0);  // the first signer's stroke is not in it
  }
}

// A clear, a re-sign, OK or the fingerprint button with no session open (a
// page's "/QZClearPenSign" after the signer confirmed on the pad, a late
// click) leaves the confirmed signature to its page, without a pad wait.
TEST_F(SignWindowTest, ButtonsAndAClearWithNoSessionOpenLeaveTheConfirmedSignature) {
  tablet_.product_id = kDisplayPadProductId;
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  Stroke({{100, 100}, {200, 150}});
  const auto records = ink_.MainSnapshot().points;
  tablet_.Push({Key(tablet::kPadKeyOk)});
  ASSERT_TRUE(WaitFor([&] { return window_->IsSignConfirmed(); }));
  ASSERT_FALSE(window_->IsSessionOpen());
  const int clears = tablet_.clear_screens;

  window_->ClearSign();
  window_->OnBnClickedBtnResign();
  window_->OnBnClickedBtnFinger();
  window_->OnBnClickedBtnCon();
  EXPECT_TRUE(sleeper_.sleeps().empty());
  EXPECT_EQ(tablet_.clear_screens, clears);
  EXPECT_FALSE(window_->IsCapturing());
  EXPECT_THAT(ink_.MainSnapshot().points, ElementsAreArray(records));
  EXPECT_FALSE(window_->StrokeTraceValues().empty());
  ASSERT_TRUE(window_->TakeSignConfirmation());
  const imaging::Image picture =
      DecodeDataUrl(window_->GetSignImageDataUrl(params_.Snapshot()).value(), "data:image/png;base64,");
  EXPECT_GT(InkInBox(picture, 140, 110, 160, 140), 0);
  // OK after the fetch confirms nothing again.
  window_->OnBnClickedBtnCon();
  EXPECT_FALSE(window_->IsSignConfirmed());
}

// An open that fails or is refused (no pad, the pad or the area cannot be
// had, a bad fingerFap) leaves the signature confirmed before it, whole.
TEST_F(SignWindowTest, AFailedOpenLeavesAConfirmedSignatureWaiting) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  Stroke({{100, 100}, {200, 150}, {300, 100}});
  const auto records = ink_.MainSnapshot().points;
  const auto trace = window_->StrokeTraceValues();
  window_->OnBnClickedBtnCon();
  ASSERT_TRUE(window_->IsSignConfirmed());
  const std::string sign_data = window_->GetSignDataBase64();

  struct Case {
    const char* name;
    std::function<void()> arrange;
    int code;
    session::ParamChange request;
  } cases[] = {
      {"no pad", [&] { tablet_.absent = 1; }, -1, nullptr},
      {"the pad does not open", [&] { tablet_.open_result = 4; }, -3, nullptr},
      {"no memory for the area", [&] { canvases_fail_ = true; }, -3, nullptr},
      {"bad fingerFap", [] {}, -14, [](session::RequestParams& p) { p.fingerFap = 7; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(window_->InitializeSignSession(c.request), c.code);
    tablet_.absent = 0;
    tablet_.open_result = 0;
    canvases_fail_ = false;
    EXPECT_TRUE(window_->IsSignConfirmed());
    EXPECT_THAT(ink_.MainSnapshot().points, ElementsAreArray(records));
    EXPECT_EQ(window_->StrokeTraceValues(), trace);
    EXPECT_EQ(window_->GetSignDataBase64(), sign_data);
  }
  // A session that opens takes it away.
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  EXPECT_FALSE(window_->IsSignConfirmed());
  EXPECT_FALSE(ink_.HasInk());
  window_->OnBnClickedBtnClo();
}

// Page B's "/QZInitialize" during signer A's session is refused and changes
// none of the values; values that another request of B's stores meanwhile
// change nothing of what A's buttons do: A's re-sign clears A's ink (it does
// not load B's), and A's OK confirms A's signature.
TEST_F(SignWindowTest, AnotherPagesValuesChangeNothingOfTheOpenSession) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession([](session::RequestParams& p) { p.nLogo = u"A"; }), 0);
  Stroke({{100, 300}, {500, 300}});
  window_->OnBnClickedBtnCon();
  const std::string b_data = window_->GetSignDataBase64();
  window_->ResetSignConfirmation();

  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession([](session::RequestParams& p) { p.nLogo = u"A"; }), 0);
  const session::RequestParams a_values = params_.Snapshot();
  auto b_values = [&](session::RequestParams& p) {
    p.initMode = 1;
    p.sourceData = b_data;
    p.fingerFap = 3;
    p.nLogo = u"B";
  };
  EXPECT_EQ(window_->InitializeSignSession(b_values), -13);
  const session::RequestParams after = params_.Snapshot();
  EXPECT_EQ(after.initMode, a_values.initMode);
  EXPECT_TRUE(after.sourceData.empty());
  EXPECT_EQ(after.fingerFap, a_values.fingerFap);
  EXPECT_EQ(window_->CurrentPaintInfo().title, "A");

  Set(b_values);  // as a "/QZGetSign" of B's would store them
  Stroke({{100, 100}, {200, 150}});
  window_->OnBnClickedBtnResign();
  EXPECT_FALSE(ink_.HasInk());
  Stroke({{100, 100}, {200, 150}, {300, 100}});
  const auto a_records = ink_.MainSnapshot().points;
  window_->OnBnClickedBtnCon();
  ASSERT_TRUE(window_->TakeSignConfirmation());
  EXPECT_THAT(ink_.MainSnapshot().points, ElementsAreArray(a_records));
  const imaging::Image picture =
      DecodeDataUrl(window_->GetSignImageDataUrl(params_.Snapshot()).value(), "data:image/png;base64,");
  EXPECT_GT(InkInBox(picture, 140, 110, 160, 140), 0);
  EXPECT_EQ(InkInBox(picture, 0, 250, 600, 400), 0);  // none of B's
}

// A clear that lands while the replay decodes its sign data, after it emptied
// the area and before it loads the data: the replay loads nothing, so the
// blank area is what OK finds. The clear runs from the replay's first repaint,
// between the two.
TEST_F(SignWindowTest, AClearDuringTheReplaysLoadLeavesNothingForOk) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  Stroke({{100, 100}, {200, 150}, {300, 100}});
  window_->OnBnClickedBtnCon();
  const std::string sign_data = window_->GetSignDataBase64();
  ASSERT_TRUE(window_->TakeSignConfirmation());

  ASSERT_EQ(window_->InitializeSignSession([&](session::RequestParams& p) {
    p.initMode = 1;
    p.sourceData = sign_data;
  }),
            0);
  const int first = host_.repaints;
  host_.on_repaint = [&, first](int n) {
    if (n == first + 1) window_->ClearSign();
  };
  window_->OnBnClickedBtnResign();
  host_.on_repaint = nullptr;
  EXPECT_FALSE(ink_.HasInk());
  EXPECT_EQ(AreaInk(*window_, 0, 0, 600, 400), 0);
  window_->OnBnClickedBtnCon();
  EXPECT_FALSE(window_->IsSignConfirmed());
  // The replay button draws it again, whole.
  window_->OnBnClickedBtnResign();
  EXPECT_TRUE(ink_.HasInk());
  window_->OnBnClickedBtnCon();
  EXPECT_TRUE(window_->IsSignConfirmed());
}

// Recognition asked for with "/QZGetSign" after a session that opened
// without it is set up then, once.
TEST_F(SignWindowTest, RecognitionIsSetUpWhenFirstAskedFor) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  EXPECT_EQ(recognizer_.starts, 0);
  Stroke({{100, 100}, {110, 100}});
  window_->OnBnClickedBtnCon();
  recognizer_.candidates = std::vector<std::u16string>{u"ab"};
  EXPECT_EQ(window_->GetRecognizedText(params_.Snapshot()), "ab ");
  EXPECT_EQ(recognizer_.starts, 1);
  EXPECT_EQ(window_->GetRecognizedText(params_.Snapshot()), "ab ");
  EXPECT_EQ(recognizer_.starts, 1);
}

}  // namespace
}  // namespace qz::window
