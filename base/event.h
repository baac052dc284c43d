// Events for threads of one process, with the semantics of Windows events:
// an auto-reset event releases exactly one wait per Set and is reset by the
// wait it satisfies; a manual-reset event releases every wait until Reset.
// WaitAny waits for the first of several events. Timeouts are real time.
#ifndef QZ_BASE_EVENT_H_
#define QZ_BASE_EVENT_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace qz::base {

// Use AutoResetEvent or ManualResetEvent. All methods are thread-safe; an
// event must outlive every wait on it.
class Event {
 public:
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();

  // Returns true once the event is signalled, false after `timeout_ms`
  // (at once when `timeout_ms` <= 0 and the event is not signalled).
  bool Wait(int64_t timeout_ms);
  void Wait();

 protected:
  Event(bool manual_reset, bool initially_set) : manual_reset_(manual_reset), signalled_(initially_set) {}
  ~Event() = default;

 private:
  struct Waiter;
  struct Registration {
    Waiter* waiter;
    int index;  // of this event in the waiter's list
  };
  using Deadline = std::chrono::steady_clock::time_point;

  friend int WaitAny(std::span<Event* const> events, int64_t timeout_ms);
  friend int WaitAny(std::span<Event* const> events);

  // The index of the event that ended the wait, or -1 at the deadline
  // (`deadline` == nullptr waits forever).
  static int WaitUntil(std::span<Event* const> events, const Deadline* deadline);

  const bool manual_reset_;
  std::mutex mutex_;
  bool signalled_;                     // guarded by mutex_
  std::vector<Registration> waiters_;  // guarded by mutex_, oldest first
};

class AutoResetEvent final : public Event {
 public:
  explicit AutoResetEvent(bool initially_set = false) : Event(false, initially_set) {}
};

class ManualResetEvent final : public Event {
 public:
  explicit ManualResetEvent(bool initially_set = false) : Event(true, initially_set) {}
};

// Waits until one of `events` is signalled and returns its index, or returns
// -1 after `timeout_ms` (at once for an empty list). When several are
// signalled the lowest index wins, and only that event is consumed if it is
// auto-reset. An event may appear more than once.
int WaitAny(std::span<Event* const> events, int64_t timeout_ms);
int WaitAny(std::span<Event* const> events);

inline int WaitAny(std::initializer_list<Event*> events, int64_t timeout_ms) {
  return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeout_ms);
}
inline int WaitAny(std::initializer_list<Event*> events) {
  return WaitAny(std::span<Event* const>(events.begin(), events.size()));
}

}  // namespace qz::base

#endif  // QZ_BASE_EVENT_H_
