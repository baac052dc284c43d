/*
 * Walks the direct children of the X root window, matches their _NET_WM_PID against a process id
 * and copies the largest match's pixels from the server. Open makes the connection that the later
 * calls share. FindWindowOf stores a window and its size, and Capture reads that stored rectangle,
 * so it returns nothing until a search has succeeded.
 */
#include "bench/signing/window_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace qz::bench {
namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

// A window that goes away between a lookup and a capture must not end the run.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

long PidOf(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  // Xlib hands back format 32 data as an array of long, 8 bytes each on 64-bit Linux, so the value
  // is read through a long pointer. A missing property or one of another type leaves count at 0
  // and the result at -1.
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && count == 1)
    pid = *reinterpret_cast<long*>(data);
  if (data != nullptr) XFree(data);
  return pid;
}

}  // namespace

std::unique_ptr<WindowProbe> WindowProbe::Open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  XSetErrorHandler(IgnoreXError);
  return std::unique_ptr<WindowProbe>(new WindowProbe(display));
}

WindowProbe::~WindowProbe() { XCloseDisplay(AsDisplay(display_)); }

bool WindowProbe::FindWindowOf(pid_t pid) {
  Display* display = AsDisplay(display_);
  // True looks up an existing atom without creating it: None means no client has interned the
  // name, so no window can carry it.
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return false;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
  window_ = 0;
  width_ = height_ = 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (PidOf(display, children[i], pid_atom) != pid) continue;
    // Strictly larger, so of equal areas the first one found stays: 300x200 (60000) replaces
    // 640x80 (51200).
    if (attributes.width * attributes.height > width_ * height_) {
      window_ = children[i];
      width_ = attributes.width;
      height_ = attributes.height;
    }
  }
  if (children != nullptr) XFree(children);
  return window_ != 0;
}

std::vector<uint8_t> WindowProbe::Capture() {
  if (window_ == 0) return {};
  XImage* image = XGetImage(AsDisplay(display_), window_, 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  // bytes_per_line includes any padding at the end of a row, so it can exceed the width times the
  // bytes per pixel.
  const size_t size = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height);
  std::vector<uint8_t> pixels(size);
  std::memcpy(pixels.data(), image->data, size);
  XDestroyImage(image);
  return pixels;
}

}  // namespace qz::bench
