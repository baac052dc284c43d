/*
 * Sends diagnostic text to an installed test sink or, when QZ_TRACE is "1", to stderr. TraceF
 * formats its arguments and hands the result to Trace, which picks the destination. An atomic flag
 * mirrors whether a sink is set, so traces without one never touch the mutex; the sink itself is
 * read, called and replaced only under that mutex.
 */
#include "base/trace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace qz::base {
namespace {

bool EnabledByEnvironment() {
  // A local static is initialised once, even with several threads, so later changes to the
  // variable have no effect.
  static const bool enabled = [] {
    const char* value = std::getenv("QZ_TRACE");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

struct TestSink {
  std::mutex mutex;
  std::function<void(std::string_view)> sink;  // guarded by mutex
  std::atomic<bool> installed{false};
};

TestSink& GetTestSink() {
  static TestSink test_sink;
  return test_sink;
}

bool Active() {
  return GetTestSink().installed.load(std::memory_order_acquire) || EnabledByEnvironment();
}

void WriteLine(std::string_view text) {
  std::string line(text);
  // Empty text still produces a line, consisting of the newline alone.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    // An interrupted write is retried with the same bytes; any other failure drops the rest of the
    // line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

bool TraceActive() { return Active(); }

void Trace(std::string_view text) {
  TestSink& test_sink = GetTestSink();
  if (test_sink.installed.load(std::memory_order_acquire)) {
    std::lock_guard lock(test_sink.mutex);
    // The sink may have been removed between the flag check and the lock. The trace then falls
    // through to the environment setting.
    if (test_sink.sink) {
      test_sink.sink(text);
      return;
    }
  }
  if (EnabledByEnvironment()) WriteLine(text);
}

void TraceF(const char* format, ...) {
  if (!Active()) return;
  char small[256];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf returns the length without the terminator, so 255 characters fit and 256 need the
  // larger buffer.
  if (static_cast<size_t>(length) < sizeof(small)) {
    Trace(std::string_view(small, static_cast<size_t>(length)));
    return;
  }
  std::string large(static_cast<size_t>(length) + 1, '\0');
  // The first vsnprintf used up the argument list, so it must be started again.
  va_start(args, format);
  std::vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  large.resize(static_cast<size_t>(length));
  Trace(large);
}

void SetTraceSinkForTesting(std::function<void(std::string_view)> sink) {
  TestSink& test_sink = GetTestSink();
  std::lock_guard lock(test_sink.mutex);
  // The flag must be computed before the move below, which leaves `sink` in an unspecified state.
  test_sink.installed.store(static_cast<bool>(sink), std::memory_order_release);
  test_sink.sink = std::move(sink);
}

}  // namespace qz::base
