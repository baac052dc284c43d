#include "signing/window/gtk_sign_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "signing/ink/ink_engine.h"
#include "signing/window/tests/fake_tablet.h"
#include "signing/window/tests/font_threads.h"

namespace qz::window {
namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

int NoInit() {
  return 1;
}
int NoClose() {
  return 1;
}
int OneChannel() {
  return 1;
}

class GtkSignWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // A prompt's flash holds each colour until the test steps it on.
    host_ = std::make_unique<GtkSignWindow>(/*flash_step_ms=*/3'600'000);
    deps_.params = &params_;
    deps_.tablet = &tablet_;
    deps_.ink = &ink_;
    deps_.make_canvas = GtkSignWindow::MakeAreaCanvas;
    deps_.host = host_.get();
    deps_.recognizer = &recognizer_;
    deps_.live_scan.Init = NoInit;
    deps_.live_scan.Close = NoClose;
    deps_.live_scan.GetChannelCount = OneChannel;
    deps_.sleeper = &sleeper_;
    deps_.screen = GtkSignWindow::PrimaryScreen();
    session_ = std::make_unique<SignWindow>(deps_);
    host_->Attach(session_.get());
  }

  void TearDown() override {
    if (!host_) return;
    host_->Shutdown();
    // The session's close calls back into the window, which runs here.
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      session_.reset();
      closed = true;
    });
    PumpUntil([&] { return closed.load(); });
    closer.join();
    host_.reset();
  }

  // Runs the UI loop until `done` holds (at most 5 s).
  static bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) {
      while (gtk_events_pending()) gtk_main_iteration();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  // Runs `op` on another thread (as the HTTP thread does) while the UI loop runs.
  void OffUi(const std::function<void()>& op) {
    std::atomic<bool> finished{false};
    std::thread t([&] {
      op();
      finished = true;
    });
    PumpUntil([&] { return finished.load(); });
    t.join();
  }

  void OpenArea(int width, int height) {
    params_.Update([&](session::RequestParams& p) {
      p.width = static_cast<uint32_t>(width);
      p.height = static_cast<uint32_t>(height);
    });
  }

  int OpenSession() {
    int result = 99;
    OffUi([&] { result = session_->InitializeSignSession(); });
    return result;
  }

  void SendClick(GtkWidget* widget) {
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      event->button.button = 1;
      event->button.x = 5;
      event->button.y = 5;
      gtk_widget_event(widget, event);
      gdk_event_free(event);
    }
  }

  base::ManualClock clock_;
  base::ManualSleeper sleeper_{&clock_};
  session::RequestParamStore params_;
  FakeTablet tablet_;
  ink::InkEngine ink_;
  NoRecognizer recognizer_;
  SignWindowDeps deps_;
  std::unique_ptr<GtkSignWindow> host_;
  std::unique_ptr<SignWindow> session_;
};

cairo_surface_t* Render(GtkWidget* widget, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

Rgb PixelAt(cairo_surface_t* surface, int x, int y) {
  const uint8_t* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
  return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
}

TEST_F(GtkSignWindowTest, StartsHiddenUndecoratedAndOutOfTheTaskbar) {
  GtkWindow* window = GTK_WINDOW(host_->toplevel());
  EXPECT_FALSE(gtk_widget_get_visible(host_->toplevel()));
  EXPECT_FALSE(host_->IsShown());
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
}

TEST_F(GtkSignWindowTest, SessionsShowAndHideTheWindowFromAnotherThread) {
  ASSERT_EQ(OpenSession(), 0);
  EXPECT_TRUE(gtk_widget_get_visible(host_->toplevel()));
  EXPECT_TRUE(session_->IsWindowShown());
  EXPECT_EQ(OpenSession(), -13);
  OffUi([&] { session_->OnBnClickedBtnClo(); });
  EXPECT_FALSE(gtk_widget_get_visible(host_->toplevel()));
  EXPECT_FALSE(session_->IsWindowShown());
}

TEST_F(GtkSignWindowTest, ClickedButtonsRunTheirOperations) {
  ASSERT_EQ(OpenSession(), 0);
  EXPECT_TRUE(host_->IsButtonEnabled(ButtonId::kResign));
  EXPECT_FALSE(host_->IsButtonEnabled(ButtonId::kFinger));
  session_->OnPenPoint(Packed(100, 100), 400);
  session_->OnPenPoint(Packed(200, 150), 400);
  session_->OnPenPoint(Packed(200, 150), 0);
  ASSERT_TRUE(ink_.HasInk());
  host_->Click(ButtonId::kResign);
  ASSERT_TRUE(PumpUntil([this] { return !ink_.HasInk(); }));
  EXPECT_TRUE(session_->IsSessionOpen());

  session_->OnPenPoint(Packed(100, 100), 400);
  session_->OnPenPoint(Packed(200, 150), 400);
  session_->OnPenPoint(Packed(200, 150), 0);
  SendClick(host_->button_widget(ButtonId::kOk));
  ASSERT_TRUE(PumpUntil([&] { return session_->IsSignConfirmed(); }));  // published once closed
  EXPECT_FALSE(session_->IsSessionOpen());
  EXPECT_FALSE(gtk_widget_get_visible(host_->toplevel()));

  ASSERT_EQ(OpenSession(), 0);
  host_->Click(ButtonId::kClose);
  ASSERT_TRUE(PumpUntil([&] { return !session_->IsSessionOpen(); }));
  EXPECT_FALSE(gtk_widget_get_visible(host_->toplevel()));
}

TEST_F(GtkSignWindowTest, DrawsTitleAreaInkAndButtons) {
  params_.Update([](session::RequestParams& p) {
    p.width = 600;
    p.height = 400;
  });
  ASSERT_EQ(OpenSession(), 0);
  for (int x = 100; x <= 300; x += 10) session_->OnPenPoint(Packed(x, 200), 600);
  session_->OnPenPoint(Packed(300, 200), 0);
  PumpUntil([] { return !gtk_events_pending(); });
  cairo_surface_t* shot = Render(host_->toplevel(), 600, 468);

  EXPECT_EQ(PixelAt(shot, 300, 38), (Rgb{0xF9, 0xFD, 0xFA}));  // title bar
  EXPECT_EQ(PixelAt(shot, 50, 400), (Rgb{0xE0, 0xF8, 0xE0}));  // area background
  EXPECT_EQ(PixelAt(shot, 0, 240), (Rgb{0xFF, 0x00, 0x00}));   // area border
  EXPECT_EQ(PixelAt(shot, 599, 439), (Rgb{0xFF, 0x00, 0x00}));
  int dark = 0;
  for (int y = 235; y <= 245; ++y) {
    const Rgb c = PixelAt(shot, 200, y);
    if (c.r < 80 && c.g < 80 && c.b < 80) ++dark;
  }
  EXPECT_GT(dark, 0) << "no ink on the stroke at y = 240";
  EXPECT_EQ(PixelAt(shot, 503 + 8, 5 + 8), (Rgb{0xE6, 0xA9, 0x88}));  // OK face
  // The disabled fingerprint button is veiled by a checkerboard.
  const Rgb a = PixelAt(shot, 344 + 8, 5 + 8);
  const Rgb b = PixelAt(shot, 344 + 9, 5 + 8);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a == (Rgb{0xF0, 0xF0, 0xF0}) || b == (Rgb{0xF0, 0xF0, 0xF0}));
  cairo_surface_destroy(shot);
  OffUi([&] { session_->OnBnClickedBtnClo(); });
}

bool IsRed(const Rgb& c) {
  return c.r > 0xC0 && c.g < 0x60 && c.b < 0x60;
}

bool IsDark(const Rgb& c) {
  return c.r < 0x80 && c.g < 0x80 && c.b < 0x80;
}

// Ink of `is_ink` in the rectangle [x0, x1) x [y0, y1).
int InkIn(cairo_surface_t* shot, int x0, int y0, int x1, int y1, bool (*is_ink)(const Rgb&)) {
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) count += is_ink(PixelAt(shot, x, y)) ? 1 : 0;
  return count;
}

// Once the session holds all the ink it takes, the title says so, beside
// the buttons however narrow the area, until the signature is cleared.
TEST_F(GtkSignWindowTest, TheFullInkStateStaysInTheTitleBesideTheButtons) {
  constexpr int kWidth = 400;
  constexpr int kFingerLeft = kWidth - 2 * 59 - 43 - 95;  // the leftmost button in the title bar
  OpenArea(kWidth, 200);
  ASSERT_EQ(OpenSession(), 0);
  for (int i = 0; i < 5000 && session_->CurrentPaintInfo().title != kInkFullText; ++i)
    session_->OnPenPoint(Packed(i % 2 ? 10 : 390, 50 + i % 100), 500);
  ASSERT_EQ(session_->CurrentPaintInfo().title, kInkFullText);

  for (const bool full : {true, false}) {
    PumpUntil([] { return !gtk_events_pending(); });
    cairo_surface_t* shot = Render(host_->toplevel(), kWidth, 268);
    EXPECT_GT(InkIn(shot, 5, 0, kFingerLeft - 4, kTitleBarHeight, IsDark), 100) << full;
    EXPECT_EQ(InkIn(shot, kFingerLeft - 4, 0, kFingerLeft, kTitleBarHeight, IsDark), 0) << full;
    // The full state's longer text takes two lines.
    EXPECT_EQ(InkIn(shot, 5, 30, kFingerLeft - 4, 38, IsDark) > 0, full);
    cairo_surface_destroy(shot);
    OffUi([&] { session_->ClearSign(); });
    EXPECT_EQ(session_->CurrentPaintInfo().title, "书写完毕后点“确定”！");
  }
  OffUi([&] { session_->OnBnClickedBtnClo(); });
}

// A prompt flashes red, then green, then goes, on the UI thread: the thread
// that asks for it goes on at once (the pen reader, which a close waits
// for). It fits the area at every width.
TEST_F(GtkSignWindowTest, APromptFlashesWithoutHoldingItsCallerAndFitsTheArea) {
  for (const int width : {400, 1262}) {
    constexpr int kHeight = 200;
    OpenArea(width, kHeight);
    ASSERT_EQ(OpenSession(), 0);
    std::future<void> asked = std::async(std::launch::async, [&] { host_->FlashPrompt(kInkFullText); });
    const bool at_once = asked.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    PumpUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(at_once) << "the caller waited for the UI thread";

    ASSERT_TRUE(PumpUntil([&] { return host_->prompt_text() == kInkFullText; }));
    EXPECT_EQ(host_->prompt_color(), 0x0000FFu);
    cairo_surface_t* shot = Render(host_->toplevel(), width, kHeight + 68);
    // Inside the area's border: red is the prompt's, within its room.
    const int top = kTitleBarHeight + 3;
    const int bottom = kTitleBarHeight + kHeight - 3;
    const int all = InkIn(shot, 3, top, width - 3, bottom, IsRed);
    EXPECT_GT(all, 500) << width;
    EXPECT_EQ(InkIn(shot, 20, kTitleBarHeight + 30, width - 20, bottom, IsRed), all) << width;
    // Its end is there: ink in the last tenth of its room.
    EXPECT_GT(InkIn(shot, width - 20 - (width - 40) / 10, top, width - 20, bottom, IsRed), 0) << width;
    cairo_surface_destroy(shot);

    if (width == 400) {
      host_->StepPromptFlash();
      EXPECT_EQ(host_->prompt_color(), 0x00FF00u);
      EXPECT_EQ(host_->prompt_text(), kInkFullText);
      host_->StepPromptFlash();
      EXPECT_TRUE(host_->prompt_text().empty());
    }
    OffUi([&] { session_->OnBnClickedBtnClo(); });
  }
}

// Every text a session shows, at every area width, in titles, prompts and on
// buttons, was laid out when the window started: no session starts a font
// thread (which under a limit on the address space could end the program).
TEST_F(GtkSignWindowTest, SessionsStartNoFontThread) {
  const int before = FontThreadsStarted();
  struct Case {
    int width;
    uint32_t init_mode;
    uint32_t finger_fap;
    std::u16string logo;
  };
  const Case cases[] = {{400, 0, 0, u""}, {777, 1, 0, u""}, {1262, 0, 1, u""}, {555, 0, 0, u"客户签名 Sign 2024"}};
  for (const Case& c : cases) {
    params_.Update([&](session::RequestParams& p) {
      p.width = static_cast<uint32_t>(c.width);
      p.height = 300;
      p.initMode = c.init_mode;
      p.fingerFap = c.finger_fap;
      p.nLogo = c.logo;
    });
    ASSERT_EQ(OpenSession(), 0);
    for (const char* prompt :
         {"", kInkFullText, "请按手指采集指纹", "指纹采集失败", "请先签名再采集指纹", "笔迹数据有误，无法重现"}) {
      if (*prompt != 0) {
        host_->FlashPrompt(prompt);
        ASSERT_TRUE(PumpUntil([&] { return host_->prompt_text() == prompt; }));
      }
      PumpUntil([] { return !gtk_events_pending(); });
      cairo_surface_destroy(Render(host_->toplevel(), c.width, 368));
    }
    OffUi([&] { session_->OnBnClickedBtnClo(); });
  }
  EXPECT_EQ(FontThreadsStarted(), before);
}

}  // namespace
}  // namespace qz::window
