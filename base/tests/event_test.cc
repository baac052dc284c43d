/*
 * Exercises auto-reset and manual-reset events, alone and through WaitAny, which returns the index
 * of the signalled event or -1 on timeout. The threaded tests need no handshake at the start: a
 * Set that comes before the wait is kept, so either order must give the same result. Waits
 * expected to succeed are mostly bounded by kLongMs. The last test races short timeouts against
 * Set to expose lost signals.
 */
#include "base/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace qz::base {
namespace {

// Long enough never to expire in a passing run; a failure then times out
// instead of hanging the suite.
constexpr int64_t kLongMs = 10000;

// Waits (in real time, up to kLongMs) until `count` reaches `expected`.
bool Reaches(const std::atomic<int>& count, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
  // Stops at `expected` or above, so a caller that cares about an excess must check the count
  // itself.
  while (count.load() < expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(EventTest, SetBeforeWaitIsNotLost) {
  AutoResetEvent auto_event;
  ManualResetEvent manual_event;
  auto_event.Set();
  manual_event.Set();

  EXPECT_TRUE(auto_event.Wait(0));
  EXPECT_FALSE(auto_event.Wait(0)) << "the first wait consumes an auto-reset event";
  EXPECT_TRUE(manual_event.Wait(0));
  EXPECT_TRUE(manual_event.Wait(0)) << "a manual-reset event stays signalled";
  manual_event.Reset();
  EXPECT_FALSE(manual_event.Wait(0));
}

TEST(EventTest, InitialStateAndTimeouts) {
  AutoResetEvent set_auto(true);
  ManualResetEvent unset_manual;
  EXPECT_TRUE(set_auto.Wait(20));
  EXPECT_FALSE(set_auto.Wait(20));
  EXPECT_FALSE(unset_manual.Wait(20));
  // A negative timeout expires like a zero one; it doesn't mean waiting forever.
  EXPECT_FALSE(unset_manual.Wait(-5));
  // The first wait above consumed the initial signal of `set_auto`, so neither event is signalled
  // here. An empty list, below, also ends in -1.
  EXPECT_EQ(WaitAny({&set_auto, &unset_manual}, 20), -1);
  EXPECT_EQ(WaitAny(std::span<Event* const>(), 20), -1);
}

TEST(EventTest, AutoResetSetReleasesExactlyOneOfTwoWaiters) {
  AutoResetEvent event;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kLongMs)) ++released;
    });
  }
  event.Set();
  // Waiting for the first release before the next Set keeps the two signals apart.
  ASSERT_TRUE(Reaches(released, 1));
  // Gives a wrongly released second waiter time to show itself. The count has already reached 1,
  // so only an excess can fail the check below.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(released.load(), 1);
  event.Set();
  ASSERT_TRUE(Reaches(released, 2));
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(event.Wait(0)) << "both signals were consumed by the waiters";
}

TEST(EventTest, ManualResetSetReleasesAllWaiters) {
  ManualResetEvent event;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      event.Wait();
      ++released;
    });
  }
  event.Set();
  ASSERT_TRUE(Reaches(released, 3));
  for (auto& t : waiters) t.join();
  EXPECT_TRUE(event.Wait(0));
}

TEST(WaitAnyTest, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
  AutoResetEvent first;
  AutoResetEvent second;
  ManualResetEvent third;
  second.Set();
  third.Set();
  // Events 1 and 2 are both signalled. Index 1 wins and is consumed, while `third` is left alone,
  // so the next call returns 2.
  EXPECT_EQ(WaitAny({&first, &second, &third}, 0), 1);
  EXPECT_EQ(WaitAny({&first, &second, &third}, 0), 2);
  EXPECT_EQ(WaitAny({&first, &second, &third}, 0), 2) << "manual-reset stays signalled";
  first.Set();
  EXPECT_EQ(WaitAny({&first, &second, &third}, 0), 0);
  EXPECT_FALSE(first.Wait(0));
}

TEST(WaitAnyTest, BlockedWaitReturnsIndexOfEventSetLaterAndLeavesOthersAlone) {
  AutoResetEvent stop;
  AutoResetEvent data;
  Event* events[] = {&stop, &data};
  // The Set below may land before or after this thread blocks; both orders must return index 1.
  auto result = std::async(std::launch::async, [&] { return WaitAny(events, kLongMs); });
  data.Set();
  EXPECT_EQ(result.get(), 1);
  EXPECT_FALSE(data.Wait(0)) << "the wait consumed the auto-reset event it returned";

  // The finished wait must no longer be registered on `stop`.
  stop.Set();
  EXPECT_TRUE(stop.Wait(0));
}

TEST(WaitAnyTest, AutoResetSetReleasesOneWaiterAcrossWaitAndWaitAny) {
  AutoResetEvent shared;
  AutoResetEvent other;
  std::atomic<int> released{0};
  std::thread plain([&] {
    if (shared.Wait(kLongMs)) ++released;
  });
  std::thread any([&] {
    // `other` is never set, so only index 1 counts as a release; a timeout would leave the total
    // short.
    if (WaitAny({&other, &shared}, kLongMs) == 1) ++released;
  });
  shared.Set();
  ASSERT_TRUE(Reaches(released, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(released.load(), 1);
  // Either thread may have taken the first signal; the one still waiting takes this one.
  shared.Set();
  plain.join();
  any.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(WaitAnyTest, RepeatedEventIsWaitedOnOnce) {
  AutoResetEvent event;
  event.Set();
  // Both slots name one event, so the lower index is reported. The blocked wait that follows needs
  // a fresh signal, and must consume it once.
  EXPECT_EQ(WaitAny({&event, &event}, 0), 0);
  auto result = std::async(std::launch::async, [&] { return WaitAny({&event, &event}, kLongMs); });
  event.Set();
  EXPECT_EQ(result.get(), 0);
  EXPECT_FALSE(event.Wait(0));
}

// Two threads hand a token back and forth. A signal lost in a race between a
// Set and a wait (or a wait's timeout) stalls the exchange.
TEST(EventStressTest, PingPongLosesNoSignal) {
  constexpr int kRounds = 3000;
  AutoResetEvent ping;
  AutoResetEvent pong;
  ManualResetEvent abort;
  std::thread responder([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Timeouts of 0 or 1 ms make waits give up while Set is racing them.
      int signalled;
      // `abort` comes first in the list, so it wins over a pending ping. Even rounds poll with a
      // timeout of 0 and odd rounds wait 1 ms; -1 just tries again.
      while ((signalled = WaitAny({&abort, &ping}, i % 2)) == -1) {
      }
      // Without this exit, a responder still waiting for a ping after the main loop gave up would
      // loop forever and the join would hang.
      if (signalled == 0) return;
      pong.Set();
    }
  });
  int completed = 0;
  for (; completed < kRounds; ++completed) {
    ping.Set();
    // A lost signal ends the loop here with `completed` below kRounds, which the final check
    // reports.
    if (!pong.Wait(kLongMs)) break;
  }
  abort.Set();
  responder.join();
  EXPECT_EQ(completed, kRounds);
}

}  // namespace
}  // namespace qz::base
