#include "signing/window/gtk_sign_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "signing/ink/ink_engine.h"
#include "signing/window/tests/fake_tablet.h"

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
    host_ = std::make_unique<GtkSignWindow>();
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
  ASSERT_TRUE(PumpUntil([&] { return !session_->IsSessionOpen(); }));
  EXPECT_TRUE(session_->IsSignConfirmed());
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

}  // namespace
}  // namespace qz::window
