#include "platform/realtime_budget.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace qz::platform {
namespace {

using Priority = RealTimeBudget::Priority;
constexpr Priority kRt = Priority::kRealTime;
constexpr Priority kNormal = Priority::kNormal;

// A thread's load moved by the test: time passes, and the thread demands
// part of it, of which it ran part.
class ScriptedLoad final : public ThreadLoad {
 public:
  int64_t NowNs() override { return now_ms * 1'000'000; }
  int64_t DemandNs() override {
    ++reads;
    return demand_ms * 1'000'000;
  }
  int64_t CpuNs() override {
    ++reads;
    return cpu_ms * 1'000'000;
  }
  // Passes `pass_ms` of which the thread demanded `demand_ms` and ran `cpu_ms`.
  void Pass(int64_t pass, int64_t demand, int64_t cpu) {
    now_ms += pass;
    demand_ms += demand;
    cpu_ms += cpu;
  }
  int64_t now_ms = 5000;
  int64_t demand_ms = 700;
  int64_t cpu_ms = 600;
  int reads = 0;
};

struct Step {
  int64_t pass_ms;    // wall time before the check
  int64_t demand_ms;  // of which the thread demanded this much (ran plus waited to run)
  int64_t cpu_ms;     // and ran this much
  Priority expected;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Windows of 100 ms, a budget of half a processor, raised again after 1 s
// under a quarter of one (longer after returns that did not hold).
TEST(RealTimeBudgetTest, KeepsRealTimeWithinTheBudgetAndFallsBackWhileADeviceFloods) {
  const std::vector<Case> cases = {
      {"a pad at its rate stays real-time",
       {{100, 10, 10, kRt}, {100, 30, 30, kRt}, {100, 50, 50, kRt}, {250, 125, 125, kRt}}},
      {"a flood falls back after one window, also when a busy core gives it little, and stays back while it runs "
       "half a processor",
       {{100, 10, 10, kRt}, {100, 100, 30, kNormal}, {100, 100, 100, kNormal}, {100, 95, 60, kNormal},
        {900, 900, 600, kNormal}, {400, 400, 200, kNormal}}},
      {"the flood over, the thread is raised once it kept to the budget for 1 s, not before",
       {{100, 100, 100, kNormal}, {300, 0, 0, kNormal}, {300, 10, 10, kNormal}, {300, 20, 20, kNormal},
        {100, 0, 0, kRt}}},
      {"calm broken by one busy window starts the calm afresh",
       {{100, 100, 100, kNormal}, {600, 0, 0, kNormal}, {100, 90, 90, kNormal}, {600, 0, 0, kNormal},
        {400, 0, 0, kRt}}},
      {"a lowered thread that does little on a busy core, waiting long for each turn, is raised after 1 s",
       {{100, 100, 100, kNormal}, {500, 450, 40, kNormal}, {500, 480, 30, kRt}}},
      {"a flood that shares its core with one busy process, which gives it about half, stays back",
       {{100, 100, 100, kNormal}, {1000, 1000, 450, kNormal}, {1000, 1000, 300, kNormal}, {1000, 1000, 500, kNormal}}},
      {"a flood that a busier core gives little comes back after 1 s, falls back a window later, and waits twice as "
       "long after each return that did not hold",
       {{100, 100, 100, kNormal}, {1000, 1000, 200, kRt}, {100, 100, 100, kNormal}, {1000, 1000, 200, kNormal},
        {1000, 1000, 200, kRt}, {100, 100, 100, kNormal}, {3000, 3000, 600, kNormal}, {1000, 1000, 200, kRt}}},
      {"a return that holds through its calm span makes the next wait 1 s again",
       {{100, 100, 100, kNormal}, {1000, 1000, 200, kRt}, {100, 100, 100, kNormal}, {2000, 2000, 400, kRt},
        {5000, 100, 100, kRt}, {100, 100, 100, kNormal}, {1000, 1000, 200, kRt}}},
      {"the wait grows no longer than 32 s",
       {{100, 100, 100, kNormal}, {1000, 1000, 200, kRt}, {100, 100, 100, kNormal}, {2000, 2000, 400, kRt},
        {100, 100, 100, kNormal}, {4000, 4000, 800, kRt}, {100, 100, 100, kNormal}, {8000, 8000, 1600, kRt},
        {100, 100, 100, kNormal}, {16000, 16000, 3200, kRt}, {100, 100, 100, kNormal}, {32000, 32000, 6400, kRt},
        {100, 100, 100, kNormal}, {31900, 31900, 6000, kNormal}, {100, 100, 20, kRt}}},
      {"a thread that waited long for its device is raised at once",
       {{100, 100, 100, kNormal}, {5000, 3, 3, kRt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLoad load;
    RealTimeBudget budget(load, {});
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      load.Pass(c.steps[i].pass_ms, c.steps[i].demand_ms, c.steps[i].cpu_ms);
      EXPECT_EQ(budget.Check(), c.steps[i].expected);
    }
  }
}

// Between window ends a check costs a clock read: a device sending 100,000
// reports a second pays no more per report.
TEST(RealTimeBudgetTest, ReadsTheLoadOnlyAtTheEndOfAWindow) {
  ScriptedLoad load;
  RealTimeBudget budget(load, {});
  const int reads_at_start = load.reads;
  for (int i = 0; i < 99; ++i) {
    load.Pass(1, 1, 1);
    EXPECT_EQ(budget.Check(), kRt);
  }
  EXPECT_EQ(load.reads, reads_at_start);
  load.Pass(1, 1, 1);
  EXPECT_EQ(budget.Check(), kNormal);
  EXPECT_GT(load.reads, reads_at_start);
}

// Records what the thread's priority was set to.
class RecordingSetter final : public ThreadPrioritySetter {
 public:
  bool RaiseToRealTime(int* error) override {
    calls.push_back("raise");
    if (error != nullptr) *error = refuse ? EPERM : 0;
    return !refuse;
  }
  void LowerToNormal() override { calls.push_back("lower"); }
  bool refuse = false;
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// The device thread's priority follows the budget as its work goes on: raised
// at the start, lowered once while a device floods it, raised once it is
// calm again (here on a busy core, where it waits long for each turn), and
// normal for a key's work whatever the budget says.
TEST(DeviceThreadPriorityTest, FollowsTheBudgetAfterEachPieceOfWork) {
  auto owned = std::make_unique<ScriptedLoad>();
  ScriptedLoad& load = *owned;
  RecordingSetter setter;
  DeviceThreadPriority priority(std::move(owned), setter, nullptr, {});
  EXPECT_EQ(setter.calls, Calls{"raise"});
  EXPECT_TRUE(priority.realtime());
  auto work = [&](int windows, int64_t demand_percent, int64_t cpu_percent) {
    for (int i = 0; i < windows * 10; ++i) {
      load.Pass(10, demand_percent / 10, cpu_percent / 10);
      priority.AfterWork();
    }
  };

  work(3, 40, 40);
  EXPECT_EQ(setter.calls, Calls{"raise"}) << "within the budget";
  work(1, 100, 100);
  EXPECT_EQ(setter.calls, (Calls{"raise", "lower"})) << "a flood";
  EXPECT_FALSE(priority.realtime());
  work(5, 100, 100);
  EXPECT_EQ(setter.calls, (Calls{"raise", "lower"})) << "lowered once";
  work(5, 90, 20);
  EXPECT_EQ(setter.calls, (Calls{"raise", "lower"})) << "calm for half a second";
  work(5, 90, 20);
  EXPECT_EQ(setter.calls, (Calls{"raise", "lower", "raise"})) << "calm for a second";
  work(3, 20, 20);  // at the real-time priority it no longer waits for its turns
  EXPECT_TRUE(priority.realtime());

  priority.Suspend();
  EXPECT_FALSE(priority.realtime());
  priority.Resume();
  EXPECT_EQ(setter.calls, (Calls{"raise", "lower", "raise", "lower", "raise"})) << "a key's work";
  EXPECT_TRUE(priority.realtime());
}

// Where the raise is refused the thread stays normal: no later calm raises
// it, and the refusal is reported once per process.
TEST(DeviceThreadPriorityTest, ARefusedThreadStaysNormal) {
  int reported = 0;
  for (int thread = 0; thread < 2; ++thread) {
    auto owned = std::make_unique<ScriptedLoad>();
    ScriptedLoad& load = *owned;
    RecordingSetter setter;
    setter.refuse = true;
    DeviceThreadPriority priority(std::move(owned), setter, [&](int error) {
      EXPECT_EQ(error, EPERM);
      ++reported;
    }, {});
    for (int i = 0; i < 30; ++i) {
      load.Pass(100, 0, 0);
      priority.AfterWork();
    }
    priority.Suspend();
    priority.Resume();
    EXPECT_EQ(setter.calls, Calls{"raise"});
    EXPECT_FALSE(priority.realtime());
  }
  EXPECT_LE(reported, 1);
}

// The kernel's statistics of a thread that spins: its demand follows its wall
// time, and that of a thread that sleeps stays far below it.
TEST(RealTimeBudgetTest, TheKernelsLoadOfASpinningThreadFollowsTheWallClock) {
  std::unique_ptr<ThreadLoad> load = MakeThisThreadLoad();
  const int64_t start = load->NowNs();
  const int64_t demand_start = load->DemandNs();
  const int64_t cpu_start = load->CpuNs();
  while (load->NowNs() - start < 20'000'000) {
  }
  const int64_t spun = load->DemandNs() - demand_start;
  const int64_t ran = load->CpuNs() - cpu_start;
  EXPECT_GE(spun, 10'000'000);
  EXPECT_LE(spun, load->NowNs() - start + 5'000'000);
  EXPECT_GT(ran, 0);
  EXPECT_LE(ran, load->NowNs() - start + 5'000'000);
}

}  // namespace
}  // namespace qz::platform
