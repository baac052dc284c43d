/*
 * Shows the signing window with GTK and carries calls between its threads. Widgets, button looks
 * and the prompt belong to the UI thread; requests from other threads wait in ui_calls_ until
 * DrainUiCalls runs them in the main loop. Clicks go the other way: Post hands them to one worker
 * thread, which calls the session, so long work there does not stop the drawing. Painting fetches
 * the session's state afresh each time. Shutdown ends both queues and must come before the session
 * goes away.
 */
#include "signing/window/gtk_sign_window.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string_view>
#include <vector>

#include "imaging/cairo_canvas.h"

namespace qz::window {
namespace {

constexpr uint32_t kTitleBarColor = 0xFAFDF9;  // COLORREF
constexpr uint32_t kOkFace = 0x88A9E6;
constexpr uint32_t kFingerFace = 0xE0F8E0;
constexpr uint32_t kResignFace = 0xE0F8E0;
// The low byte of a COLORREF is red, so 0x0000FF is red and not blue.
constexpr uint32_t kPromptRed = 0x0000FF;
constexpr uint32_t kPromptGreen = 0x00FF00;
constexpr double kTitlePixels = 18;
// The least font heights a title and a prompt are shrunk to before they wrap.
constexpr double kLeastTitlePixels = 12;
constexpr double kLeastPromptPixels = 18;
// Where the title and the prompt start; the room they keep to the right.
constexpr double kTitleX = 5;
constexpr double kTitleBarMargin = 2;
constexpr double kPromptX = 20;
constexpr double kPromptY = 30;
constexpr double kTextMargin = 5;

// The prompt's font height in an area `area_width` pixels wide.
double PromptPixels(int area_width) {
  // Integer arithmetic drops the fraction: a 600 pixel area gives 13200 / 250 = 52.
  return area_width * 22 / 250;
}

// What the window shows in its title, its prompts and on its buttons, laid
// out when it starts; other texts of the same scripts (a page's own title)
// load no font either.
const std::vector<std::string_view> kTitleAndPromptTexts = {
    "书写完毕后点“确定”！", "书写并采集指纹完毕后点“确定”！", "采集指纹完毕后点“确定”！", kInkFullText,
    kSignDataRefusedText, kSignDataRefusedTitle, kReplayTitle, "请按手指采集指纹", "指纹采集失败",
    "请先签名再采集指纹", kPadAwayTitle, kPadNotReopenedTitle,
};
const std::vector<std::string_view> kButtonTexts = {"确定", "重签", "重现笔迹", "采集指纹"};

// A value other than kShow and kHide leaves the widget as it is.
void ApplyVisibility(GtkWidget* widget, Visibility visibility) {
  if (visibility == Visibility::kShow) gtk_widget_show(widget);
  if (visibility == Visibility::kHide) gtk_widget_hide(widget);
}

}  // namespace

// Must run on the GTK thread, because the constructing thread is remembered as the one RunOnUi may
// call directly. The window is realized but not shown; SetShown does that.
GtkSignWindow::GtkSignWindow(int flash_step_ms) : ui_thread_(std::this_thread::get_id()), flash_step_ms_(flash_step_ms) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_title(GTK_WINDOW(window_), "QZTabletSign");
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);

  fixed_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  canvas_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(canvas_, 600, 468);
  g_signal_connect(canvas_, "draw", G_CALLBACK(OnDraw), this);
  // Added before the buttons, so that they lie above it.
  gtk_fixed_put(GTK_FIXED(fixed_), canvas_, 0, 0);

  CreateButton(close_, ButtonId::kClose, kColorBoxFace, "×");
  CreateButton(ok_, ButtonId::kOk, kOkFace, "确定");
  CreateButton(resign_, ButtonId::kResign, kResignFace, "重签");
  CreateButton(finger_, ButtonId::kFinger, kFingerFace, "采集指纹");
  gtk_widget_show(fixed_);
  gtk_widget_show(canvas_);
  gtk_widget_realize(window_);
  texts_ = std::make_unique<TextLayouts>(window_);
  texts_->Prepare(kTitleFontFace, kTitleAndPromptTexts);
  texts_->Prepare(kButtonFontFace, kButtonTexts);
  // Started last, when the widgets and layouts that an action may reach exist.
  worker_ = std::thread([this] { WorkerLoop(); });
}

// Shutdown comes first: it joins the worker and sets closing_, after which QueueUiCall adds no new
// source. The sources left over hold `this` and would run on a destroyed object if they were not
// removed.
GtkSignWindow::~GtkSignWindow() {
  Shutdown();
  if (drain_source_ != 0) g_source_remove(drain_source_);
  if (flash_source_ != 0) g_source_remove(flash_source_);
  gtk_widget_destroy(window_);
}

void GtkSignWindow::Attach(SignWindow* session) {
  session_ = session;
}

void GtkSignWindow::Shutdown() {
  {
    // Once is enough: the session may be gone by a second call (the destructor's).
    std::lock_guard lock(ui_calls_mutex_);
    if (closing_) return;
    // Set before the join below: a worker waiting in RunOnUi for this very thread sees the flag
    // within about 50 ms and returns. Without it each would wait for the other.
    closing_ = true;
  }
  if (session_) session_->InterruptReplay(/*for_good=*/true);
  {
    std::lock_guard lock(worker_mutex_);
    worker_stop_ = true;
  }
  worker_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// Returns edges rather than a size: a monitor at x 1920 that is 1280 wide has its right edge at
// 3200. GDK may know no primary monitor, so the first one is tried before the fixed rectangle.
imaging::Rect GtkSignWindow::PrimaryScreen() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {0, 0, 1920, 1080};
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

std::unique_ptr<imaging::Canvas> GtkSignWindow::MakeAreaCanvas(int width, int height) {
  return imaging::CairoCanvas::Create(width, height);
}

void GtkSignWindow::CreateButton(Button& button, ButtonId id, uint32_t face, const char* text) {
  button.owner = this;
  button.id = id;
  button.look.face = face;
  button.look.text = text;
  button.look.font_face = kButtonFontFace;
  button.widget = gtk_drawing_area_new();
  // A drawing area receives no button events unless they are asked for. The handlers connected
  // below keep the address of `button`, so it must not move while the widget lives.
  gtk_widget_add_events(button.widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  gtk_widget_set_size_request(button.widget, 59, 30);
  g_signal_connect(button.widget, "draw", G_CALLBACK(OnButtonDraw), &button);
  g_signal_connect(button.widget, "button-press-event", G_CALLBACK(OnButtonPress), &button);
  g_signal_connect(button.widget, "button-release-event", G_CALLBACK(OnButtonRelease), &button);
  gtk_fixed_put(GTK_FIXED(fixed_), button.widget, 0, 0);
  gtk_widget_show(button.widget);
}

GtkSignWindow::Button& GtkSignWindow::ButtonFor(ButtonId id) {
  switch (id) {
    case ButtonId::kClose:
      return close_;
    case ButtonId::kOk:
      return ok_;
    case ButtonId::kResign:
      return resign_;
    case ButtonId::kFinger:
      break;
  }
  return finger_;
}

const GtkSignWindow::Button& GtkSignWindow::ButtonFor(ButtonId id) const {
  return const_cast<GtkSignWindow*>(this)->ButtonFor(id);
}

// Runs `fn` on the UI thread and waits for it; on that thread it runs at once, since waiting there
// would block the loop that has to run it. The wait ends early when the window closes, and `fn`
// may then be unfinished or never run, so it must capture its arguments by value. A caller must
// not hold a lock that the UI thread needs, for example one taken while painting.
void GtkSignWindow::RunOnUi(std::function<void()> fn) {
  if (std::this_thread::get_id() == ui_thread_) {
    fn();
    return;
  }
  auto call = std::make_shared<UiCall>();
  call->fn = std::move(fn);
  std::future<void> done = call->done.get_future();
  if (!QueueUiCall(call)) return;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (closing_) return;
  }
}

bool GtkSignWindow::QueueUiCall(std::shared_ptr<UiCall> call) {
  std::lock_guard lock(ui_calls_mutex_);
  if (closing_) return false;
  ui_calls_.push_back(std::move(call));
  // One source serves the whole queue; a non-zero id means that it is pending or still draining.
  // closing_ is tested under the same mutex that Shutdown sets it under, so nothing enters the
  // queue afterwards.
  if (drain_source_ == 0) drain_source_ = g_idle_add_full(G_PRIORITY_HIGH, DrainUiCalls, this, nullptr);
  return true;
}

gboolean GtkSignWindow::DrainUiCalls(gpointer self) {
  auto* window = static_cast<GtkSignWindow*>(self);
  for (;;) {
    std::shared_ptr<UiCall> call;
    {
      std::lock_guard lock(window->ui_calls_mutex_);
      if (window->ui_calls_.empty()) {
        // Reset under the lock that found the queue empty, so a call queued a moment later adds a
        // new source instead of being left behind.
        window->drain_source_ = 0;
        return G_SOURCE_REMOVE;
      }
      call = std::move(window->ui_calls_.front());
      window->ui_calls_.pop_front();
    }
    // The lock is free here, so a call may queue further calls; this loop runs them too.
    call->fn();
    call->done.set_value();
  }
}

// Returns without waiting for the action, and drops it once the worker has been told to stop.
void GtkSignWindow::Post(std::function<void()> action) {
  {
    std::lock_guard lock(worker_mutex_);
    if (worker_stop_) return;
    actions_.push_back(std::move(action));
  }
  worker_cv_.notify_one();
}

void GtkSignWindow::WorkerLoop() {
  for (;;) {
    std::function<void()> action;
    {
      std::unique_lock lock(worker_mutex_);
      worker_cv_.wait(lock, [&] { return worker_stop_ || !actions_.empty(); });
      // Stop is tested before the queue, so actions not yet begun are discarded. Otherwise they
      // run one at a time in the order posted, with the mutex free so that clicks can be added
      // meanwhile.
      if (worker_stop_) return;
      action = std::move(actions_.front());
      actions_.pop_front();
    }
    action();
  }
}

void GtkSignWindow::SetShown(bool shown) {
  RunOnUi([this, shown] {
    if (shown) {
      gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
      gtk_widget_show(window_);
    } else {
      gtk_widget_hide(window_);
    }
    shown_ = shown;
  });
}

void GtkSignWindow::Place(const imaging::Rect& window, const imaging::Rect& /*area_in_window*/) {
  RunOnUi([this, window] {
    // A window that is not resizable follows the size request of its content, so the canvas has to
    // change along with the window.
    gtk_widget_set_size_request(canvas_, window.width(), window.height());
    gtk_window_move(GTK_WINDOW(window_), window.left, window.top);
    gtk_window_resize(GTK_WINDOW(window_), window.width(), window.height());
    gtk_widget_queue_draw(canvas_);
  });
}

void GtkSignWindow::ApplyLayout(const ButtonLayout& layout) {
  RunOnUi([this, layout] {
    auto place = [&](Button& button, const ButtonPlace& at) {
      // Remembered for TitleBox, which ends the title before the first button in the bar.
      button.placed = at.rect;
      gtk_fixed_move(GTK_FIXED(fixed_), button.widget, at.rect.left, at.rect.top);
      gtk_widget_set_size_request(button.widget, at.rect.width(), at.rect.height());
      ApplyVisibility(button.widget, at.visibility);
    };
    place(close_, layout.close);
    place(ok_, layout.ok);
    place(resign_, layout.resign);
    // A layout without this place leaves the fingerprint button's position and visibility
    // unchanged.
    if (layout.finger) place(finger_, *layout.finger);
  });
}

void GtkSignWindow::SetButtonEnabled(ButtonId id, bool enabled) {
  RunOnUi([this, id, enabled] {
    Button& button = ButtonFor(id);
    button.look.enabled = enabled;
    // A button disabled while held down forgets the press, so the release that follows is not a
    // click.
    if (!enabled) button.look.pressed = false;
    gtk_widget_queue_draw(button.widget);
  });
}

void GtkSignWindow::SetButtonShown(ButtonId id, bool shown) {
  RunOnUi([this, id, shown] { ApplyVisibility(ButtonFor(id).widget, shown ? Visibility::kShow : Visibility::kHide); });
}

void GtkSignWindow::SetResignText(const std::string& text) {
  RunOnUi([this, text] {
    resign_.look.text = text;
    gtk_widget_queue_draw(resign_.widget);
  });
}

// Unlike RunOnUi, asks for the redraw without waiting, so the calling thread is not held up by the
// UI thread.
void GtkSignWindow::Repaint() {
  if (std::this_thread::get_id() == ui_thread_) {
    gtk_widget_queue_draw(canvas_);
    return;
  }
  auto call = std::make_shared<UiCall>();
  call->fn = [this] { gtk_widget_queue_draw(canvas_); };
  QueueUiCall(std::move(call));
}

// Shows the text red for one step and green for the next, then clears it: with a step of 400 ms it
// is gone after 800 ms. It is queued even from the UI thread, so a call made while painting takes
// effect after that paint.
void GtkSignWindow::FlashPrompt(const std::string& text) {
  auto call = std::make_shared<UiCall>();
  call->fn = [this, text] {
    // The timer of an earlier prompt would otherwise cut the new one short.
    if (flash_source_ != 0) g_source_remove(flash_source_);
    prompt_text_ = text;
    prompt_color_ = kPromptRed;
    gtk_widget_queue_draw(canvas_);
    flash_source_ = g_timeout_add(static_cast<guint>(flash_step_ms_), FlashStep, this);
  };
  QueueUiCall(std::move(call));
}

bool GtkSignWindow::AdvanceFlash() {
  // Only marks the canvas; the painting comes later from the main loop and shows the state set
  // below.
  gtk_widget_queue_draw(canvas_);
  if (prompt_color_ == kPromptRed) {
    prompt_color_ = kPromptGreen;
    return true;
  }
  prompt_text_.clear();
  return false;
}

gboolean GtkSignWindow::FlashStep(gpointer self) {
  auto* window = static_cast<GtkSignWindow*>(self);
  if (window->AdvanceFlash()) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE destroys the timer, so its id must not be kept for a later
  // g_source_remove.
  window->flash_source_ = 0;
  return G_SOURCE_REMOVE;
}

void GtkSignWindow::StepPromptFlash() {
  if (flash_source_ == 0 || AdvanceFlash()) return;
  // Called outside the timer's own callback, so the finished flash has to remove its source
  // explicitly.
  g_source_remove(flash_source_);
  flash_source_ = 0;
}

bool GtkSignWindow::IsButtonEnabled(ButtonId id) const {
  return ButtonFor(id).look.enabled;
}

bool GtkSignWindow::IsButtonShown(ButtonId id) const {
  return gtk_widget_get_visible(ButtonFor(id).widget);
}

void GtkSignWindow::Click(ButtonId id) {
  if (!ButtonFor(id).look.enabled) return;
  OnClicked(id);
}

void GtkSignWindow::OnClicked(ButtonId id) {
  if (!session_) return;
  // The actions capture this copy and not the member, so the session must live until Shutdown has
  // joined the worker.
  SignWindow* session = session_;
  switch (id) {
    case ButtonId::kClose:
      // A replay running on the worker would hold the close back until done.
      session->InterruptReplay();
      Post([session] { session->OnBnClickedBtnClo(); });
      break;
    case ButtonId::kOk:
      Post([session] { session->OnBnClickedBtnCon(); });
      break;
    case ButtonId::kResign:
      Post([session] { session->OnBnClickedBtnResign(); });
      break;
    case ButtonId::kFinger:
      Post([session] { session->OnBnClickedBtnFinger(); });
      break;
  }
}

// Paints the area first, the prompt over it, then the bar and the optional strip, and the title
// last. Without a session nothing is painted.
void GtkSignWindow::DrawWindow(cairo_t* cr) {
  if (!session_) return;
  const PaintInfo info = session_->CurrentPaintInfo();
  const int w = info.area_width;
  const int h = info.area_height;
  session_->PaintArea([&](imaging::Canvas& canvas) {
    // The area's canvases come from MakeAreaCanvas.
    auto* area = dynamic_cast<imaging::CairoCanvas*>(&canvas);
    // A canvas of another kind has no cairo surface to copy, so the area is left unpainted and the
    // rest still drawn.
    if (area == nullptr) return;
    // Completes pending drawing before the surface is read as a source.
    cairo_surface_flush(area->surface());
    cairo_set_source_surface(cr, area->surface(), 0, kTitleBarHeight);
    cairo_rectangle(cr, 0, kTitleBarHeight, area->width(), area->height());
    cairo_fill(cr);
  });
  DrawPrompt(cr, w, h);
  SetColorRef(cr, kTitleBarColor);
  cairo_rectangle(cr, 0, 0, w, kTitleBarHeight);
  if (info.button_strip_below) cairo_rectangle(cr, 0, h + kTitleBarHeight, w, kBelowAreaStripHeight);
  cairo_fill(cr);
  if (!info.title.empty()) {
    texts_->Draw(cr, {info.title, kTitleFontFace, kTitlePixels, kLeastTitlePixels, TitleBox(w), TextAlign::kMiddleLeft},
                 0x000000);
  }
  if (session_->TakeFingerprintTip()) FlashPrompt("请按手指采集指纹");
}

TextBox GtkSignWindow::TitleBox(int area_width) const {
  // Up to the first button shown in the title bar.
  double right = area_width;
  // Hidden buttons, those never placed and those below the bar take no room. With an area 600 wide
  // and the leftmost such button at 480, the title gets 480 - 5 - 5 = 470 pixels; the lower bound
  // of 0 covers a button that starts further left than 10.
  for (const Button* button : {&close_, &ok_, &resign_, &finger_}) {
    if (button->placed && gtk_widget_get_visible(button->widget) && button->placed->top < kTitleBarHeight) {
      right = std::min<double>(right, button->placed->left);
    }
  }
  // A line of the title's size sits at kTitleY in the middle of the bar;
  // lines of a smaller one share the bar.
  return {kTitleX, kTitleBarMargin, std::max(0.0, right - kTextMargin - kTitleX),
          kTitleBarHeight - 2 * kTitleBarMargin};
}

void GtkSignWindow::DrawPrompt(cairo_t* cr, int area_width, int area_height) {
  if (prompt_text_.empty()) return;
  // An area 600 wide gives a box from 20 to 580; areas narrower than 40 give a width of 0 instead
  // of a negative one.
  const TextBox box{kPromptX, kTitleBarHeight + kPromptY, std::max(0.0, area_width - 2 * kPromptX),
                    std::max(0.0, area_height - kPromptY - kTextMargin)};
  texts_->Draw(cr, {prompt_text_, kTitleFontFace, PromptPixels(area_width), kLeastPromptPixels, box}, prompt_color_);
}

gboolean GtkSignWindow::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<GtkSignWindow*>(self)->DrawWindow(cr);
  return TRUE;
}

gboolean GtkSignWindow::OnButtonDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* button = static_cast<Button*>(data);
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  // The close button passes an empty text and strokes its own cross between 30 and 70 percent of
  // each side, so the text in its look is not drawn.
  if (button->id == ButtonId::kClose) {
    DrawColorBox(cr, w, h,
                 {button->look.face, button->look.pushed, button->look.pressed, button->look.enabled, "",
                  button->look.font_face, button->look.font_pixels},
                 *button->owner->texts_);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, w * 0.3, h * 0.3);
    cairo_line_to(cr, w * 0.7, h * 0.7);
    cairo_move_to(cr, w * 0.7, h * 0.3);
    cairo_line_to(cr, w * 0.3, h * 0.7);
    cairo_stroke(cr);
    return TRUE;
  }
  DrawColorBox(cr, w, h, button->look, *button->owner->texts_);
  return TRUE;
}

gboolean GtkSignWindow::OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* button = static_cast<Button*>(data);
  if (event->button != 1 || !button->look.enabled) return TRUE;
  button->look.pressed = true;
  gtk_widget_queue_draw(widget);
  return TRUE;
}

// A click needs a press that began on this button and a release inside it. GTK sends the release
// to the pressed widget even when the pointer has left it, so sliding off before letting go
// cancels the click.
gboolean GtkSignWindow::OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* button = static_cast<Button*>(data);
  if (event->button != 1 || !button->look.pressed) return TRUE;
  button->look.pressed = false;
  gtk_widget_queue_draw(widget);
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  if (event->x >= 0 && event->y >= 0 && event->x < w && event->y < h) button->owner->OnClicked(button->id);
  return TRUE;
}

// Swallows Enter, Escape and space, so these keys neither press a button nor close the window;
// other keys go on to GTK.
gboolean GtkSignWindow::OnKey(GtkWidget*, GdkEventKey* event, gpointer) {
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_Escape:
    case GDK_KEY_space:
      return TRUE;
    default:
      return FALSE;
  }
}

// Treats a close request from the window manager like a click on the close button. Returning TRUE
// keeps GTK from destroying the window, which the destructor does.
gboolean GtkSignWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkSignWindow*>(self);
  if (window->session_) {
    SignWindow* session = window->session_;
    session->InterruptReplay();
    window->Post([session] { session->OnBnClickedBtnClo(); });
  }
  return TRUE;
}

}  // namespace qz::window
