// Real-time priority for a thread that serves a device. The thread runs ahead
// of normal threads while serving the device costs it little, and at the
// normal priority while the device keeps it busier than its budget (a pad or
// a faulty device sending reports as fast as it can), so that no device can
// take a processor from the rest of the machine. Once the thread's own
// processor time has stayed well within the budget for a while, it is raised
// again; a device that floods again at once waits ever longer for that.
#ifndef QZ_PLATFORM_REALTIME_BUDGET_H_
#define QZ_PLATFORM_REALTIME_BUDGET_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/thread_priority.h"

namespace qz::platform {

// The decision alone, from a thread's load; see DeviceThreadPriority.
class RealTimeBudget {
 public:
  struct Limits {
    int64_t window_ms = 100;          // the span over which the thread's demand is measured
    int budget_percent = 50;          // of one processor, the most it may demand at a real-time priority
    int calm_percent = 25;            // of one processor, the most it may run at the normal one to be calm
    int64_t calm_ms = 1000;           // calm this long before it is raised again...
    int64_t longest_calm_ms = 32000;  // ...twice as long after each return that did not hold, up to this
  };
  enum class Priority { kRealTime, kNormal };

  // Starts at the real-time priority. `load` must outlive this.
  RealTimeBudget(ThreadLoad& load, Limits limits);

  // Called after each piece of the thread's work: the priority it should run
  // at from now on. Costs a clock read until a window has passed. A thread at
  // the real-time priority is lowered for what it demanded over a window (run
  // plus wait: a flood demands all of it, whatever it is given); a lowered
  // thread is judged for its return by its processor time alone, since on a
  // busy core a thread that does little waits long for each turn, and it is
  // calm only well within the budget, so that a flood sharing a core with one
  // busy process does not come back. A flood that a busier core gives still
  // less is raised after a calm span and lowered again one window later; each
  // such return that did not hold through a calm span doubles the next one,
  // so it costs the machine one window in ever longer spans.
  Priority Check();
  Priority priority() const { return priority_; }

 private:
  ThreadLoad& load_;
  const Limits limits_;
  Priority priority_ = Priority::kRealTime;
  int64_t window_start_ns_;
  int64_t window_demand_ns_;
  int64_t window_cpu_ns_;
  int64_t calm_since_ns_ = -1;  // while normal: since when the thread kept to its budget
  int64_t calm_ns_;             // how long it must be calm before its next return
  int64_t raised_at_ns_ = -1;   // when it last returned to the real-time priority
};

// Applies a RealTimeBudget to the calling thread, which creates and uses it.
class DeviceThreadPriority {
 public:
  // Raises the calling thread. Where the process may not use a real-time
  // priority, the thread stays normal and `on_refused` is called with the
  // reason, once per process whichever thread is refused first.
  explicit DeviceThreadPriority(const std::function<void(int error)>& on_refused,
                                RealTimeBudget::Limits limits = {});
  // The same, measured by `load` and set through `setter` (which must outlive this).
  DeviceThreadPriority(std::unique_ptr<ThreadLoad> load, ThreadPrioritySetter& setter,
                       const std::function<void(int error)>& on_refused, RealTimeBudget::Limits limits);
  DeviceThreadPriority(const DeviceThreadPriority&) = delete;
  DeviceThreadPriority& operator=(const DeviceThreadPriority&) = delete;

  // After each piece of work: lowers or raises the thread as the budget says.
  void AfterWork();
  // Work that must not run ahead of normal threads (a pad key's action, and
  // threads it starts): the thread is normal until Resume.
  void Suspend();
  void Resume();

  bool realtime() const { return realtime_; }

 private:
  void Apply(RealTimeBudget::Priority priority);

  const std::unique_ptr<ThreadLoad> load_;
  ThreadPrioritySetter& setter_;
  RealTimeBudget budget_;
  bool allowed_ = true;  // false once the raise was refused
  bool realtime_ = false;
};

}  // namespace qz::platform

#endif  // QZ_PLATFORM_REALTIME_BUDGET_H_
