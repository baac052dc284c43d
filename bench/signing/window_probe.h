// Reads what a process's window shows on the X server: finds its largest
// viewable top-level window (by _NET_WM_PID) and takes its pixels.
#ifndef QZ_BENCH_SIGNING_WINDOW_PROBE_H_
#define QZ_BENCH_SIGNING_WINDOW_PROBE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qz::bench {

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
  std::vector<uint8_t> Capture();

 private:
  explicit WindowProbe(void* display) : display_(display) {}

  void* display_;
  unsigned long window_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace qz::bench

#endif  // QZ_BENCH_SIGNING_WINDOW_PROBE_H_
