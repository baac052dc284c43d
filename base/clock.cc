/*
 * Implements the real clock and sleeper on the operating system, and the manual pair that moves
 * only on request. ManualClock keeps a counter and an offset whose sum is the local time, so
 * advancing the counter moves both. Local times pass through a UTC-typed millisecond count, which
 * allows plain calendar arithmetic with no time zone or daylight saving rules.
 */
#include "base/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace qz::base {
namespace {

using Milliseconds = std::chrono::milliseconds;
using LocalMs = std::chrono::sys_time<Milliseconds>;  // a local time written as if it were UTC

LocalMs ToLocalMs(const LocalDateTime& t) {
  using namespace std::chrono;
  const sys_days date{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
  return date + hours{t.hour} + minutes{t.minute} + seconds{t.second} + Milliseconds{t.millisecond};
}

LocalDateTime FromLocalMs(LocalMs t) {
  using namespace std::chrono;
  // floor rounds towards the past, so -1 ms gives 1969-12-31 with 23:59:59.999 left over, not a
  // negative time of day.
  const sys_days date = floor<days>(t);
  const year_month_day ymd{date};
  const hh_mm_ss time{t - date};
  return LocalDateTime{static_cast<int>(ymd.year()),
                       static_cast<int>(static_cast<unsigned>(ymd.month())),
                       static_cast<int>(static_cast<unsigned>(ymd.day())),
                       static_cast<int>(time.hours().count()),
                       static_cast<int>(time.minutes().count()),
                       static_cast<int>(time.seconds().count()),
                       static_cast<int>(time.subseconds().count())};
}

class SystemClockImpl final : public Clock {
 public:
  int64_t NowMs() const override {
    return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  LocalDateTime LocalTime() const override {
    // One reading supplies both the seconds and the milliseconds, so the two cannot come from
    // different sides of a second boundary.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return LocalDateTime{local.tm_year + 1900,
                         local.tm_mon + 1,
                         local.tm_mday,
                         local.tm_hour,
                         local.tm_min,
                         local.tm_sec,
                         static_cast<int>(now.tv_nsec / 1000000)};
  }
};

}  // namespace

Clock& SystemClock() {
  static SystemClockImpl clock;
  return clock;
}

void RealSleeper::SleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(Milliseconds(ms));
}

// Starting at 5000 with a local time of 00:00:10 on 1970-01-01 stores the offset 10000 - 5000 =
// 5000.
ManualClock::ManualClock(int64_t start_ms, LocalDateTime local_start)
    : now_ms_(start_ms), local_origin_ms_(ToLocalMs(local_start).time_since_epoch().count() - start_ms) {}

int64_t ManualClock::NowMs() const {
  std::lock_guard lock(mutex_);
  return now_ms_;
}

LocalDateTime ManualClock::LocalTime() const {
  std::lock_guard lock(mutex_);
  return FromLocalMs(LocalMs(Milliseconds(local_origin_ms_ + now_ms_)));
}

void ManualClock::AdvanceMs(int64_t ms) {
  if (ms <= 0) return;
  std::lock_guard lock(mutex_);
  now_ms_ += ms;
}

void ManualClock::SetLocalTime(const LocalDateTime& local) {
  std::lock_guard lock(mutex_);
  local_origin_ms_ = ToLocalMs(local).time_since_epoch().count() - now_ms_;
}

void ManualSleeper::SleepMs(int64_t ms) {
  {
    // This lock ends before the clock takes its own, so the two are never held together; another
    // thread may see the sleep recorded before time has moved.
    std::lock_guard lock(mutex_);
    sleeps_.push_back(ms);
  }
  clock_->AdvanceMs(ms);
}

std::vector<int64_t> ManualSleeper::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace qz::base
