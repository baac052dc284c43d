// The signing window's session tests' fixture: a scripted tablet, host,
// recogniser and live-scan library around one SignWindow, with a manual clock.
#ifndef QZ_SIGNING_WINDOW_TESTS_SIGN_WINDOW_FIXTURE_H_
#define QZ_SIGNING_WINDOW_TESTS_SIGN_WINDOW_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "imaging/cairo_canvas.h"
#include "imaging/codec.h"
#include "signing/common/base64.h"
#include "signing/ink/ink_engine.h"
#include "signing/window/sign_window.h"
#include "signing/window/tests/fake_tablet.h"

namespace qz::window {

// Ink in an exported picture: opaque dark pixels.
inline bool IsInk(imaging::Argb p) {
  // Red alone stands for darkness, so a test's background must keep its red at 128 or above to
  // stay out of the count.
  return imaging::AlphaOf(p) > 128 && imaging::RedOf(p) < 128;
}

// Counts ink in [x0, x1) by [y0, y1), cut to the picture; an empty picture gives 0.
inline int InkInBox(const imaging::Image& picture, int x0, int y0, int x1, int y1) {
  int ink = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, picture.height()); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, picture.width()); ++x) ink += IsInk(picture.pixel(x, y));
  return ink;
}

// The picture of an image data URL that starts with `prefix`.
inline imaging::Image DecodeDataUrl(const std::string& url, const std::string& prefix) {
  EXPECT_EQ(url.compare(0, prefix.size(), prefix), 0) << url.substr(0, 40);
  std::optional<imaging::Image> picture = imaging::DecodeImage(signing::Base64DecodeString(url.substr(prefix.size())));
  // Data that does not decode becomes an empty image, in which InkInBox finds nothing, so a test
  // that expects no ink should also check a size or some ink elsewhere.
  return picture ? *picture : imaging::Image();
}

// Keeps what the window asked of its host for tests to read. The button enabled flags and the
// prompts are written under the mutex, shown and repaints are atomic, and the other fields are
// plain.
class FakeHost final : public WindowHost {
 public:
  void SetShown(bool value) override {
    shown = value;
    // Runs on the thread that shows or hides the window, inside its call, so a test can act in the
    // middle of an open or a close.
    if (on_set_shown) on_set_shown(value);
  }
  bool IsShown() override { return shown; }
  void Place(const imaging::Rect& w, const imaging::Rect& a) override {
    window = w;
    area = a;
  }
  void ApplyLayout(const ButtonLayout& l) override { layout = l; }
  void SetButtonEnabled(ButtonId button, bool enabled) override {
    std::lock_guard lock(mutex);
    if (button == ButtonId::kFinger) finger_enabled = enabled;
    if (button == ButtonId::kResign) resign_enabled = enabled;
    if (button == ButtonId::kOk) ok_enabled = enabled;
  }
  void SetButtonShown(ButtonId button, bool value) override {
    if (button == ButtonId::kFinger) finger_shown = value;
  }
  void SetResignText(const std::string& text) override { resign_text = text; }
  void Repaint() override {
    // The count is taken once, so the callback gets its own repaint's number even if another
    // thread repaints meanwhile. A callback that blocks holds up the repainting thread.
    const int n = ++repaints;
    if (on_repaint) on_repaint(n);
  }
  void FlashPrompt(const std::string& text) override {
    std::lock_guard lock(mutex);
    prompts.push_back(text);
  }

  std::atomic<bool> shown{false};
  std::atomic<int> repaints{0};
  std::function<void(int count)> on_repaint;  // set before the window runs
  std::function<void(bool shown)> on_set_shown;  // once shown or hidden; set while no other thread shows or hides
  std::mutex mutex;
  imaging::Rect window, area;
  ButtonLayout layout;
  bool finger_enabled = false, resign_enabled = false, ok_enabled = false, finger_shown = true;
  std::string resign_text;
  std::vector<std::string> prompts;
};

class ScriptedRecognizer final : public LineRecognizer {
 public:
  void StartSession() override { ++starts; }
  bool Recognize(std::span<const int16_t> trace) override {
    // Copied, because a span does not keep the caller's values alive after the call.
    seen.assign(trace.begin(), trace.end());
    return recognize_ok;
  }
  std::optional<std::vector<std::u16string>> FetchCandidates(int max_count) override {
    // The window asks for 10 candidates whatever the request's maxCandNum; the cut to that number
    // comes later, when they are joined.
    EXPECT_EQ(max_count, 10);
    return candidates;
  }
  int starts = 0;
  bool recognize_ok = true;
  std::vector<int16_t> seen;
  std::optional<std::vector<std::u16string>> candidates;
};

// The live-scan table holds plain function pointers, which cannot carry a fixture, so the count is
// global and the constructor sets it back for each test.
inline int g_channel_count = 1;
inline int FakeInit() {
  return 1;
}
inline int FakeClose() {
  return 1;
}
inline int FakeChannelCount() {
  return g_channel_count;
}

// deps_ points at the fixture's own members. window_ is declared last and so destroyed first,
// while they still exist. A test that changes deps_ builds a new window from it.
class SignWindowTest : public ::testing::Test {
 protected:
  SignWindowTest() : sleeper_(&clock_) {
    g_channel_count = 1;
    deps_.params = &params_;
    deps_.tablet = &tablet_;
    deps_.ink = &ink_;
    deps_.make_canvas = [this](int width, int height) -> std::unique_ptr<imaging::Canvas> {
      if (canvases_fail_) return nullptr;
      // With 2 set, the first canvas is made and the second throws. The counter then rests at 0,
      // where it is no longer decremented, and later canvases are made again.
      if (canvases_until_throw_ > 0 && --canvases_until_throw_ == 0) throw std::bad_alloc();
      return imaging::CairoCanvas::Create(width, height);
    };
    deps_.host = &host_;
    deps_.recognizer = &recognizer_;
    deps_.live_scan.Init = FakeInit;
    deps_.live_scan.Close = FakeClose;
    deps_.live_scan.GetChannelCount = FakeChannelCount;
    deps_.sleeper = &sleeper_;
    deps_.screen = {0, 0, 1920, 1080};
    window_ = std::make_unique<SignWindow>(deps_);
  }

  void Set(const std::function<void(session::RequestParams&)>& change) { params_.Update(change); }

  void OpenArea600x400() {
    Set([](session::RequestParams& p) {
      p.width = 600;
      p.height = 400;
    });
  }

  // Draws a stroke through OnPenPoint: down at the first point, up at the last.
  void Stroke(std::initializer_list<std::pair<int, int>> points) {
    for (const auto& [x, y] : points) window_->OnPenPoint(Packed(x, y), 500);
    // The last point goes out twice, first pressed and then with pressure 0 to lift the pen, so at
    // least one point is needed.
    const auto& last = *(points.end() - 1);
    window_->OnPenPoint(Packed(last.first, last.second), 0);
  }

  // Waits in real time, not on clock_, because other threads must get on: up to 5000 sleeps of a
  // millisecond. The condition is asked again at the end, so it must bear repeated calls.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }

  std::atomic<bool> canvases_fail_{false};    // the area's canvases cannot be made
  std::atomic<int> canvases_until_throw_{0};  // n > 0: the nth canvas made from now throws std::bad_alloc
  // Declared before sleeper_, which is built with its address.
  base::ManualClock clock_;
  base::ManualSleeper sleeper_;
  session::RequestParamStore params_;
  FakeTablet tablet_;
  ink::InkEngine ink_;
  FakeHost host_;
  ScriptedRecognizer recognizer_;
  SignWindowDeps deps_;
  std::unique_ptr<SignWindow> window_;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_TESTS_SIGN_WINDOW_FIXTURE_H_
