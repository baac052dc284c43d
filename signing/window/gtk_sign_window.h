// The signing window on GTK 3: an undecorated, keep-above window without a
// taskbar entry that starts hidden. It paints the title bar, the signing area
// from the session's canvas cache and the prompts, and holds the close button
// and the three CColorBox buttons. It is the WindowHost of a SignWindow:
// calls from other threads run on the UI thread and return once done. Button
// clicks run their operation on a worker thread, so the UI thread never waits
// for an operation that itself waits for the UI thread. Keys do nothing.
// Its texts are laid out when it starts and fitted to the room they have
// (text_layouts.h); a prompt flashes on the UI thread's timer, so the thread
// that asks for it goes on at once.
#ifndef QZ_SIGNING_WINDOW_GTK_SIGN_WINDOW_H_
#define QZ_SIGNING_WINDOW_GTK_SIGN_WINDOW_H_

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "imaging/canvas.h"
#include "signing/window/color_box.h"
#include "signing/window/sign_window.h"
#include "signing/window/text_layouts.h"
#include "signing/window/window_host.h"

namespace qz::window {

// The faces the window asks for; fontconfig maps them to an installed font.
inline constexpr char kTitleFontFace[] = "Simsun";
inline constexpr char kButtonFontFace[] = "宋体";
// How long a prompt shows in each colour of its flash.
inline constexpr int kPromptFlashStepMs = 170;

class GtkSignWindow final : public WindowHost {
 public:
  // On the UI thread, after gtk_init. A prompt flashes red, then green, for
  // `flash_step_ms` each (tests hold it and step it with StepPromptFlash).
  explicit GtkSignWindow(int flash_step_ms = kPromptFlashStepMs);
  ~GtkSignWindow() override;
  GtkSignWindow(const GtkSignWindow&) = delete;
  GtkSignWindow& operator=(const GtkSignWindow&) = delete;

  // The session logic behind the buttons and the painting; set once.
  void Attach(SignWindow* session);
  // Stops serving calls from other threads (they return at once), a replay
  // in progress and the click worker; call before the UI loop ends for good.
  void Shutdown();

  // The primary screen in screen coordinates.
  static imaging::Rect PrimaryScreen();
  // The signing area's canvases: cairo surfaces, which the window paints.
  static std::unique_ptr<imaging::Canvas> MakeAreaCanvas(int width, int height);
  GtkWidget* toplevel() const { return window_; }
  // Whether a button is enabled and shown (UI thread).
  bool IsButtonEnabled(ButtonId button) const;
  bool IsButtonShown(ButtonId button) const;
  // Clicks a button as the mouse does (UI thread).
  void Click(ButtonId button);
  GtkWidget* button_widget(ButtonId button) const { return ButtonFor(button).widget; }
  // The prompt flashing now, empty when none, and its COLORREF (UI thread).
  const std::string& prompt_text() const { return prompt_text_; }
  uint32_t prompt_color() const { return prompt_color_; }
  // Moves a flashing prompt on by one step, as its timer does (UI thread).
  void StepPromptFlash();
  TextLayouts& texts() { return *texts_; }

  void SetShown(bool shown) override;
  bool IsShown() override { return shown_; }
  void Place(const imaging::Rect& window, const imaging::Rect& area_in_window) override;
  void ApplyLayout(const ButtonLayout& layout) override;
  void SetButtonEnabled(ButtonId button, bool enabled) override;
  void SetButtonShown(ButtonId button, bool shown) override;
  void SetResignText(const std::string& text) override;
  void Repaint() override;
  void FlashPrompt(const std::string& text) override;

 private:
  struct Button {
    GtkSignWindow* owner = nullptr;
    ButtonId id = ButtonId::kOk;
    GtkWidget* widget = nullptr;
    ColorBoxLook look;
    std::optional<imaging::Rect> placed;  // where the session's layout put it
  };

  struct UiCall {
    std::function<void()> fn;
    std::promise<void> done;
  };

  void RunOnUi(std::function<void()> fn);
  bool QueueUiCall(std::shared_ptr<UiCall> call);
  static gboolean DrainUiCalls(gpointer self);
  void Post(std::function<void()> action);
  void WorkerLoop();
  Button& ButtonFor(ButtonId id);
  const Button& ButtonFor(ButtonId id) const;
  void CreateButton(Button& button, ButtonId id, uint32_t face, const char* text);
  void OnClicked(ButtonId id);
  void DrawWindow(cairo_t* cr);
  void DrawPrompt(cairo_t* cr, int area_width, int area_height);
  // The title's room: the title bar left of the buttons shown in it.
  TextBox TitleBox(int area_width) const;
  // The flash's next step; false once it is over.
  bool AdvanceFlash();
  static gboolean FlashStep(gpointer self);

  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean OnButtonDraw(GtkWidget* widget, cairo_t* cr, gpointer button);
  static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer button);
  static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer button);
  static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);

  std::thread::id ui_thread_;
  const int flash_step_ms_;
  SignWindow* session_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* canvas_ = nullptr;
  Button close_, ok_, resign_, finger_;
  std::atomic<bool> shown_{false};
  std::atomic<bool> closing_{false};

  // Calls from other threads wait here for the UI thread; one idle source at
  // a time drains them.
  std::mutex ui_calls_mutex_;
  std::deque<std::shared_ptr<UiCall>> ui_calls_;
  guint drain_source_ = 0;

  std::unique_ptr<TextLayouts> texts_;
  // The prompt and the timer that flashes it (UI thread).
  std::string prompt_text_;
  uint32_t prompt_color_ = 0;
  guint flash_source_ = 0;

  std::mutex worker_mutex_;
  std::condition_variable worker_cv_;
  std::deque<std::function<void()>> actions_;
  bool worker_stop_ = false;
  std::thread worker_;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_GTK_SIGN_WINDOW_H_
