/*
 * Finds a process's window through Xlib, reads its pixels and clicks in it. Open makes the
 * connection that the other methods share and the destructor closes. FindWindowOf stores the
 * window and its size, which Capture and Click rely on, so it must succeed before them. The stored
 * size is not refreshed by the other two: after a resize, look the window up again.
 */
#include "signing/app/tests/window_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace qz::app {
namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

// A window that goes away between a lookup and a capture must not end the run.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Gives -1 when the window lacks the property or holds it in another type, format or length, so
// such a window matches no real pid.
long PidOf(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  // Xlib hands out format 32 items as C longs, even where a long has 64 bits, hence the cast to
  // long below.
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
  // The handler is process-wide and replaces Xlib's default, which exits. Failed requests then
  // show only in the return values checked below.
  XSetErrorHandler(IgnoreXError);
  return std::unique_ptr<WindowProbe>(new WindowProbe(display));
}

WindowProbe::~WindowProbe() { XCloseDisplay(AsDisplay(display_)); }

bool WindowProbe::FindWindowOf(pid_t pid) {
  Display* display = AsDisplay(display_);
  // True looks the atom up without creating it: None means that no client has named it yet, so no
  // window can carry a pid.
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
    // The area decides: a 400x300 window (120000) replaces a 200x100 one (20000). On a tie the one
    // met first stays.
    if (attributes.width * attributes.height > width_ * height_) {
      window_ = children[i];
      width_ = attributes.width;
      height_ = attributes.height;
    }
  }
  if (children != nullptr) XFree(children);
  return window_ != 0;
}

WindowPixels WindowProbe::Capture() {
  if (window_ == 0) return {};
  XImage* image = XGetImage(AsDisplay(display_), window_, 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  WindowPixels pixels{image->width, image->height, {}};
  pixels.rgb.resize(static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
  // In this layout a pixel's bytes lie as blue, green, red, unused, which a little-endian host
  // reads as 0xRRGGBB plus a top byte.
  const bool plain = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                     image->blue_mask == 0xFF && image->byte_order == LSBFirst;
  for (int y = 0; y < image->height; ++y) {
    uint32_t* row = pixels.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(image->width);
    if (plain) {
      // Rows are copied one at a time because bytes_per_line may include padding that the packed
      // result lacks.
      std::memcpy(row, image->data + static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line),
                  static_cast<size_t>(image->width) * 4);
      // Clears the top byte, which carries no colour, so that comparing two captures compares
      // colours only: 0xFF102030 becomes 0x102030.
      for (int x = 0; x < image->width; ++x) row[x] &= 0xFFFFFF;
    } else {
      for (int x = 0; x < image->width; ++x) row[x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    }
  }
  XDestroyImage(image);
  return pixels;
}

bool WindowProbe::Click(int x, int y) {
  Display* display = AsDisplay(display_);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (window_ == 0 || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return false;
  Window child = 0;
  int root_x = 0, root_y = 0;
  // XTest takes screen positions: with the window's corner at (100, 50), a click at (10, 20) goes
  // to (110, 70).
  if (!XTranslateCoordinates(display, window_, DefaultRootWindow(display), x, y, &root_x, &root_y, &child))
    return false;
  // The button events carry no position and act where the pointer is, so the motion must come
  // first.
  XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  // Waits until the server has processed the events, not until the clicked program has reacted to
  // them.
  XSync(display, False);
  return true;
}

}  // namespace qz::app
