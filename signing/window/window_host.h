// The on-screen side of the signing window as the session logic drives it.
// The GTK window implements it; every call may come from any thread and
// returns once the UI thread has acted (Repaint and FlashPrompt only queue
// their work).
#ifndef QZ_SIGNING_WINDOW_WINDOW_HOST_H_
#define QZ_SIGNING_WINDOW_WINDOW_HOST_H_

#include <string>

#include "signing/window/session_geometry.h"

namespace qz::window {

enum class ButtonId { kClose, kOk, kResign, kFinger };

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void SetShown(bool shown) = 0;
  virtual bool IsShown() = 0;
  // Moves and sizes the window (screen coordinates); the signing area sits at
  // `area_in_window`.
  virtual void Place(const imaging::Rect& window, const imaging::Rect& area_in_window) = 0;
  virtual void ApplyLayout(const ButtonLayout& layout) = 0;
  virtual void SetButtonEnabled(ButtonId button, bool enabled) = 0;
  virtual void SetButtonShown(ButtonId button, bool shown) = 0;
  // UTF-8.
  virtual void SetResignText(const std::string& text) = 0;
  virtual void Repaint() = 0;
  // Flashes `text` (UTF-8) over the area in red, then green, 170 ms each,
  // sized to fit the area. Returns at once: the flash runs on the UI thread,
  // and a new one replaces a flash in progress.
  virtual void FlashPrompt(const std::string& text) = 0;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_WINDOW_HOST_H_
