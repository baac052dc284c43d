/*
 * Checks the system clock against the C library and real time, and the manual clock and sleeper
 * against exact figures. Real time moves between calls, so the system tests only bracket or bound
 * a reading. The manual tests can demand equality, because their time moves through AdvanceMs or
 * through a ManualSleeper that holds a pointer to the clock.
 */
#include "base/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <thread>
#include <tuple>
#include <vector>

namespace qz::base {
namespace {

// Leaves out the millisecond: LibcLocalNow fills it with 0, so a reading in the same second as
// `after` would compare as later. Tuples compare left to right, which gives time order from year
// down to second.
auto Fields(const LocalDateTime& t) {
  return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// time() reads the coarse clock, which can still show the previous second
// just after clock_gettime has moved on, so the reference reads the same clock.
LocalDateTime LibcLocalNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return LocalDateTime{
      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0};
}

TEST(SystemClockTest, LocalTimeMatchesTheCLibrary) {
  const LocalDateTime before = LibcLocalNow();
  const LocalDateTime now = SystemClock().LocalTime();
  const LocalDateTime after = LibcLocalNow();
  EXPECT_LE(Fields(before), Fields(now));
  EXPECT_LE(Fields(now), Fields(after));
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
}

TEST(SystemClockTest, RealSleeperDoesNotReturnEarly) {
  Clock& clock = SystemClock();
  const int64_t start = clock.NowMs();
  RealSleeper sleeper;
  sleeper.SleepMs(20);
  EXPECT_GE(clock.NowMs() - start, 20);
}

TEST(ManualClockTest, MovesOnlyForwardAndOnlyWhenTold) {
  ManualClock clock(1000);
  EXPECT_EQ(clock.NowMs(), 1000);
  clock.AdvanceMs(250);
  // A negative step is ignored, so the reading stays 1000 + 250 = 1250.
  clock.AdvanceMs(-100);
  EXPECT_EQ(clock.NowMs(), 1250);
}

TEST(ManualClockTest, LocalTimeFollowsAcrossCalendarBoundaries) {
  ManualClock clock(0, LocalDateTime{2023, 12, 31, 23, 59, 59, 500});
  // 23:59:59.500 plus 700 ms carries through every field up to the year and leaves 200 ms.
  clock.AdvanceMs(700);
  EXPECT_EQ(clock.LocalTime(), (LocalDateTime{2024, 1, 1, 0, 0, 0, 200}));

  clock.SetLocalTime(LocalDateTime{2024, 2, 28, 23, 30, 0, 0});
  // Setting the local time must not disturb the millisecond count.
  EXPECT_EQ(clock.NowMs(), 700);
  clock.AdvanceMs(int64_t{60} * 60 * 1000);
  EXPECT_EQ(clock.LocalTime(), (LocalDateTime{2024, 2, 29, 0, 30, 0, 0}));
  clock.AdvanceMs(int64_t{24} * 60 * 60 * 1000);
  EXPECT_EQ(clock.LocalTime(), (LocalDateTime{2024, 3, 1, 0, 30, 0, 0}));
}

TEST(ManualSleeperTest, AdvancesTheClockAndRecordsEachSleep) {
  ManualClock clock;
  ManualSleeper sleeper(&clock);
  sleeper.SleepMs(30000);
  sleeper.SleepMs(170);
  sleeper.SleepMs(0);
  EXPECT_EQ(clock.NowMs(), 30170);
  EXPECT_EQ(sleeper.sleeps(), (std::vector<int64_t>{30000, 170, 0}));
}

TEST(ManualSleeperTest, SleepsFromManyThreadsAllCount) {
  ManualClock clock;
  ManualSleeper sleeper(&clock);
  std::vector<std::thread> threads;
  // Four threads of 500 sleeps of 2 ms make 4000 ms and 2000 records; LocalTime adds a reader
  // racing the advances.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        sleeper.SleepMs(2);
        clock.LocalTime();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clock.NowMs(), 4000);
  EXPECT_EQ(sleeper.sleeps().size(), 2000u);
}

}  // namespace
}  // namespace qz::base
