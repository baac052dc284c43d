// Time as the rest of the system sees it: a monotonic millisecond count, the
// local wall-clock time, and a way to sleep. Code that waits or stamps takes a
// Clock and a Sleeper, so tests can substitute ManualClock and ManualSleeper
// and run long waits instantly.
#ifndef QZ_BASE_CLOCK_H_
#define QZ_BASE_CLOCK_H_

#include <cstdint>
#include <mutex>
#include <vector>

namespace qz::base {

// A calendar date and time of day (month and day from 1).
struct LocalDateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds from an arbitrary fixed origin; never goes backwards.
  virtual int64_t NowMs() const = 0;

  // The wall-clock time in the local time zone.
  virtual LocalDateTime LocalTime() const = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;

  // Blocks for `ms` milliseconds (not at all when `ms` <= 0).
  virtual void SleepMs(int64_t ms) = 0;
};

// The machine's clocks: steady_clock and the system time zone. Thread-safe.
Clock& SystemClock();

class RealSleeper final : public Sleeper {
 public:
  void SleepMs(int64_t ms) override;
};

// A clock that moves only when told to. Its local time starts at `local_start`
// and advances together with NowMs(). Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t start_ms = 0, LocalDateTime local_start = {});

  int64_t NowMs() const override;
  LocalDateTime LocalTime() const override;

  // Moves time forward by `ms` (ignored when negative: the clock is monotonic).
  void AdvanceMs(int64_t ms);

  // Sets the local time shown from now on, without moving NowMs().
  void SetLocalTime(const LocalDateTime& local);

 private:
  mutable std::mutex mutex_;
  int64_t now_ms_;
  int64_t local_origin_ms_;  // local time at NowMs() == 0, as ms since 1970-01-01 00:00
};

// Sleeps by advancing a ManualClock, and records every requested sleep.
// Thread-safe.
class ManualSleeper final : public Sleeper {
 public:
  explicit ManualSleeper(ManualClock* clock) : clock_(clock) {}

  void SleepMs(int64_t ms) override;

  // The requested durations, in call order.
  std::vector<int64_t> sleeps() const;

 private:
  ManualClock* clock_;
  mutable std::mutex mutex_;
  std::vector<int64_t> sleeps_;
};

}  // namespace qz::base

#endif  // QZ_BASE_CLOCK_H_
