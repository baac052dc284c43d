// The trace sink for diagnostic text (what a Windows build sends to the
// debugger). Off by default; when the environment variable QZ_TRACE is "1" at
// the first trace, each trace is written to stderr as one line in one write,
// so lines from different threads do not interleave. Thread-safe.
#ifndef QZ_BASE_TRACE_H_
#define QZ_BASE_TRACE_H_

#include <functional>
#include <string_view>

namespace qz::base {

void Trace(std::string_view text);

// Whether traces go anywhere: callers skip building costly trace text when not.
bool TraceActive();

// printf-style; the text is formatted only when tracing is on.
void TraceF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends every trace (as given, one call each, whatever QZ_TRACE says) to
// `sink` instead of stderr; an empty function restores the normal behaviour.
// The sink is called under a lock, so it must not trace; once this returns
// the previous sink is no longer called.
void SetTraceSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace qz::base

#endif  // QZ_BASE_TRACE_H_
