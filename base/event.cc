#include "base/event.h"

#include <algorithm>
#include <condition_variable>

namespace qz::base {

// One blocked wait. The first event to claim it (under its mutex) decides
// the result; a wait that gives up claims itself, so a Set racing with a
// timeout either wakes the wait or finds it gone, and never loses a signal.
struct Event::Waiter {
  static constexpr int kUnclaimed = -1;
  static constexpr int kGaveUp = -2;

  bool TryClaim(int index) {
    std::lock_guard lock(mutex);
    if (result != kUnclaimed) return false;
    result = index;
    wake.notify_one();
    return true;
  }

  std::mutex mutex;
  std::condition_variable wake;
  int result = kUnclaimed;  // guarded by mutex
};

namespace {

// Longest timeout honoured; longer ones wait this long (about 31 years), which
// keeps the deadline arithmetic from overflowing.
constexpr int64_t kMaxTimeoutMs = int64_t{1} << 40;

std::chrono::steady_clock::time_point DeadlineAfter(int64_t timeout_ms) {
  return std::chrono::steady_clock::now() +
         std::chrono::milliseconds(std::clamp<int64_t>(timeout_ms, 0, kMaxTimeoutMs));
}

}  // namespace

void Event::Set() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (!it->waiter->TryClaim(it->index)) {
      ++it;
      continue;
    }
    it = waiters_.erase(it);
    if (!manual_reset_) {
      signalled_ = false;
      return;
    }
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::Wait(int64_t timeout_ms) {
  Event* self = this;
  const Deadline deadline = DeadlineAfter(timeout_ms);
  return WaitUntil(std::span<Event* const>(&self, 1), &deadline) == 0;
}

void Event::Wait() {
  Event* self = this;
  WaitUntil(std::span<Event* const>(&self, 1), nullptr);
}

int Event::WaitUntil(std::span<Event* const> events, const Deadline* deadline) {
  if (events.empty()) return -1;
  // Locked together, in address order so that concurrent waits cannot deadlock.
  std::vector<Event*> distinct(events.begin(), events.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (Event* e : distinct) e->mutex_.lock();
  auto unlock_all = [&] {
    for (Event* e : distinct) e->mutex_.unlock();
  };

  for (size_t i = 0; i < events.size(); ++i) {
    Event* e = events[i];
    if (e->signalled_) {
      if (!e->manual_reset_) e->signalled_ = false;
      unlock_all();
      return static_cast<int>(i);
    }
  }
  if (deadline != nullptr && std::chrono::steady_clock::now() >= *deadline) {
    unlock_all();
    return -1;
  }

  Waiter waiter;
  for (size_t i = 0; i < events.size(); ++i) events[i]->waiters_.push_back({&waiter, static_cast<int>(i)});
  unlock_all();

  int result;
  {
    std::unique_lock lock(waiter.mutex);
    auto claimed = [&] { return waiter.result != Waiter::kUnclaimed; };
    if (deadline == nullptr) {
      waiter.wake.wait(lock, claimed);
    } else {
      waiter.wake.wait_until(lock, *deadline, claimed);
    }
    if (waiter.result == Waiter::kUnclaimed) waiter.result = Waiter::kGaveUp;
    result = waiter.result;
  }

  for (Event* e : distinct) {
    std::lock_guard lock(e->mutex_);
    std::erase_if(e->waiters_, [&](const Registration& r) { return r.waiter == &waiter; });
  }
  return result == Waiter::kGaveUp ? -1 : result;
}

int WaitAny(std::span<Event* const> events, int64_t timeout_ms) {
  const Event::Deadline deadline = DeadlineAfter(timeout_ms);
  return Event::WaitUntil(events, &deadline);
}

int WaitAny(std::span<Event* const> events) {
  return Event::WaitUntil(events, nullptr);
}

}  // namespace qz::base
