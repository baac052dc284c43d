// Reads and clicks what a process's window shows on the X server: finds its
// largest viewable top-level window (by _NET_WM_PID), takes its pixels and
// sends synthetic pointer clicks (XTest) into it.
#ifndef QZ_SIGNING_APP_TESTS_WINDOW_PROBE_H_
#define QZ_SIGNING_APP_TESTS_WINDOW_PROBE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qz::app {

// A window's pixels as 0xRRGGBB, row by row.
struct WindowPixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
  bool operator==(const WindowPixels&) const = default;
};

class WindowProbe {
 public:
  // nullptr when no X display can be opened.
  static std::unique_ptr<WindowProbe> Open();
  ~WindowProbe();
  WindowProbe(const WindowProbe&) = delete;
  WindowProbe& operator=(const WindowProbe&) = delete;

  // Looks for the viewable top-level window of `pid`; false if there is none.
  bool FindWindowOf(pid_t pid);
  int width() const { return width_; }
  int height() const { return height_; }
  // The window's pixels as the X server holds them; empty on failure.
  WindowPixels Capture();
  // A left click at (x, y) in the window; false when the X server has no
  // XTest extension or no window was found.
  bool Click(int x, int y);

 private:
  explicit WindowProbe(void* display) : display_(display) {}

  void* display_;
  unsigned long window_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace qz::app

#endif  // QZ_SIGNING_APP_TESTS_WINDOW_PROBE_H_
