/*
 * Tests tracing through an installed sink and through stderr. The fixture collects each trace in a
 * list; the threaded test counts traces while the sink is being swapped. The environment tests run
 * in child processes, because the setting is cached on first use and the parent may already have
 * read it.
 */
#include "base/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace qz::base {
namespace {

using ::testing::ElementsAre;

class TraceSinkTest : public ::testing::Test {
 protected:
  TraceSinkTest() {
    // The sink keeps a pointer to the fixture, so the destructor must remove it before `lines_`
    // goes away. The text is copied because the view may point into a buffer local to TraceF.
    SetTraceSinkForTesting([this](std::string_view text) { lines_.emplace_back(text); });
  }
  ~TraceSinkTest() override { SetTraceSinkForTesting({}); }

  std::vector<std::string> lines_;
};

TEST_F(TraceSinkTest, CapturesPlainAndFormattedTraces) {
  Trace("plain");
  TraceF("pen %d at (%u, %s)", -3, 17u, "x");
  // With its brackets this makes 1002 characters, past the 256-byte stack buffer in TraceF, so it
  // takes the heap path.
  const std::string long_text(1000, 'w');
  TraceF("<%s>", long_text.c_str());
  EXPECT_THAT(lines_, ElementsAre("plain", "pen -3 at (17, x)", "<" + long_text + ">"));
}

TEST_F(TraceSinkTest, RemovedSinkIsNotCalledAgain) {
  Trace("before");
  SetTraceSinkForTesting({});
  Trace("after");
  TraceF("after %d", 1);
  EXPECT_THAT(lines_, ElementsAre("before"));
}

TEST(TraceThreadedTest, ConcurrentTracesAllReachTheSink) {
  // A plain int is enough: Trace calls the sink under its mutex, and the threads are joined before
  // the final read.
  int count = 0;
  SetTraceSinkForTesting([&](std::string_view) { ++count; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) TraceF("thread %d line %d", t, i);
    });
  }
  // Swapping the sink while traces run must be safe too.
  for (int i = 0; i < 50; ++i) {
    SetTraceSinkForTesting([&](std::string_view) { ++count; });
  }
  for (auto& thread : threads) thread.join();
  SetTraceSinkForTesting({});
  EXPECT_EQ(count, 2000);
}

// The environment is read once per process, so these run in a fresh process.
class TraceEnvironmentTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for the child instead of only forking.
  TraceEnvironmentTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TraceEnvironmentTest, WritesLinesToStderrWhenEnabled) {
  // The first trace already ends in a newline and gets no second one; the others gain one.
  EXPECT_EXIT(
      {
        setenv("QZ_TRACE", "1", 1);
        Trace("first\n");
        Trace("second");
        TraceF("n=%d", 7);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Eq("first\nsecond\nn=7\n"));
}

TEST_F(TraceEnvironmentTest, SilentByDefault) {
  // Only the exact value "1" turns tracing on, so "0" counts as off.
  EXPECT_EXIT(
      {
        setenv("QZ_TRACE", "0", 1);
        Trace("secret");
        TraceF("secret %d", 2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("secret")));
}

}  // namespace
}  // namespace qz::base
