/*
 * Lowers a thread that demands too much processor time and raises it again after a calm span.
 * AfterWork gets a decision from Check, and Apply acts only when it differs from the priority in
 * force. Suspend does not touch the budget, so Resume restores whatever was last decided.
 */
#include "platform/realtime_budget.h"

#include <algorithm>
#include <atomic>

#include "base/trace.h"

namespace qz::platform {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;

// Whether a thread of this process has been refused a real-time priority.
std::atomic<bool> g_refusal_reported{false};

}  // namespace

RealTimeBudget::RealTimeBudget(ThreadLoad& load, Limits limits)
    : load_(load),
      limits_(limits),
      window_start_ns_(load.NowNs()),
      window_demand_ns_(load.DemandNs()),
      window_cpu_ns_(load.CpuNs()),
      calm_ns_(limits.calm_ms * kNsPerMs) {}

RealTimeBudget::Priority RealTimeBudget::Check() {
  const int64_t now = load_.NowNs();
  const int64_t elapsed = now - window_start_ns_;
  if (elapsed < limits_.window_ms * kNsPerMs) return priority_;
  const int64_t demand_now = load_.DemandNs();
  const int64_t cpu_now = load_.CpuNs();
  // Multiplying both sides avoids a rounding division: at 50 percent of a 100 ms window, exactly
  // 50 ms is still within. The real elapsed time is used, as a window can run past its nominal
  // length.
  auto within = [&](int64_t used, int percent) { return used * 100 <= elapsed * percent; };
  if (priority_ == Priority::kRealTime) {
    if (!within(demand_now - window_demand_ns_, limits_.budget_percent)) {
      priority_ = Priority::kNormal;
      // A return that did not hold through a calm span makes the next wait longer.
      const bool held = raised_at_ns_ < 0 || now - raised_at_ns_ >= calm_ns_;
      // With the defaults, returns that keep failing wait 2,000, 4,000, 8,000 ms and so on up to
      // 32,000; one that held resets the wait to 1,000. The first lowering has no return before it
      // and counts as held.
      calm_ns_ = held ? limits_.calm_ms * kNsPerMs : std::min(2 * calm_ns_, limits_.longest_calm_ms * kNsPerMs);
    }
  } else if (!within(cpu_now - window_cpu_ns_, limits_.calm_percent)) {
    calm_since_ns_ = -1;
  } else {
    // Calm is dated from the start of the window just measured, so ten calm windows of 100 ms
    // satisfy a 1,000 ms wait.
    if (calm_since_ns_ < 0) calm_since_ns_ = window_start_ns_;
    if (now - calm_since_ns_ >= calm_ns_) {
      priority_ = Priority::kRealTime;
      calm_since_ns_ = -1;
      raised_at_ns_ = now;
    }
  }
  window_start_ns_ = now;
  window_demand_ns_ = demand_now;
  window_cpu_ns_ = cpu_now;
  return priority_;
}

DeviceThreadPriority::DeviceThreadPriority(const std::function<void(int error)>& on_refused,
                                           RealTimeBudget::Limits limits)
    : DeviceThreadPriority(MakeThisThreadLoad(), ThisThreadPrioritySetter(), on_refused, limits) {}

// `load_` is declared before `budget_` and so is built first; the budget reads it in its own
// constructor.
DeviceThreadPriority::DeviceThreadPriority(std::unique_ptr<ThreadLoad> load, ThreadPrioritySetter& setter,
                                           const std::function<void(int error)>& on_refused,
                                           RealTimeBudget::Limits limits)
    : load_(std::move(load)), setter_(setter), budget_(*load_, limits) {
  int error = 0;
  realtime_ = setter_.RaiseToRealTime(&error);
  if (!realtime_) {
    allowed_ = false;
    if (!g_refusal_reported.exchange(true) && on_refused) on_refused(error);
  }
}

void DeviceThreadPriority::AfterWork() {
  if (allowed_) Apply(budget_.Check());
}

void DeviceThreadPriority::Suspend() {
  if (realtime_) setter_.LowerToNormal();
  realtime_ = false;
}

void DeviceThreadPriority::Resume() {
  if (allowed_) Apply(budget_.priority());
}

void DeviceThreadPriority::Apply(RealTimeBudget::Priority priority) {
  const bool want = priority == RealTimeBudget::Priority::kRealTime;
  if (want == realtime_) return;
  if (want) {
    // If this raise is refused, `realtime_` stays false and the next Apply that wants real time
    // tries again.
    realtime_ = setter_.RaiseToRealTime(nullptr);
    base::Trace("device thread: back to the real-time priority");
  } else {
    setter_.LowerToNormal();
    realtime_ = false;
    base::Trace("device thread: over its budget, at the normal priority");
  }
}

}  // namespace qz::platform
