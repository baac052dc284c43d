// Counts the threads the text layout starts to match fonts: the test
// program's own g_thread_new stands in front of GLib's and notes each thread
// whose name says it is pango's.
#ifndef QZ_SIGNING_WINDOW_TESTS_FONT_THREADS_H_
#define QZ_SIGNING_WINDOW_TESTS_FONT_THREADS_H_

namespace qz::window {

// Font threads started since the program began.
int FontThreadsStarted();

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_TESTS_FONT_THREADS_H_
