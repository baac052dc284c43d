#include "signing/window/tests/font_threads.h"

#include <dlfcn.h>
#include <glib.h>

#include <atomic>
#include <string_view>

namespace {

std::atomic<int> g_font_threads{0};

}  // namespace

// The program exports it (ENABLE_EXPORTS), so the toolkit's libraries call it
// in place of GLib's, which it calls in turn.
extern "C" GThread* g_thread_new(const gchar* name, GThreadFunc func, gpointer data) {
  using ThreadNew = GThread* (*)(const gchar*, GThreadFunc, gpointer);
  static const auto glib_thread_new = reinterpret_cast<ThreadNew>(dlsym(RTLD_NEXT, "g_thread_new"));
  if (name != nullptr && std::string_view(name).starts_with("[pango]")) ++g_font_threads;
  return glib_thread_new(name, func, data);
}

namespace qz::window {

int FontThreadsStarted() {
  return g_font_threads.load();
}

}  // namespace qz::window
