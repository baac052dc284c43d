#include "platform/realtime_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz::platform {
namespace {

using Priority = RealTimeBudget::Priority;
constexpr Priority kRt = Priority::kRealTime;
constexpr Priority kNormal = Priority::kNormal;

// A thread's load moved by the test: time passes, and the thread demands
// part of it.
class ScriptedLoad final : public ThreadLoad {
 public:
  int64_t NowNs() override { return now_ms * 1'000'000; }
  int64_t DemandNs() override {
    ++demand_reads;
    return demand_ms * 1'000'000;
  }
  int64_t now_ms = 5000;
  int64_t demand_ms = 700;
  int demand_reads = 0;
};

struct Step {
  int64_t pass_ms;    // wall time before the check
  int64_t demand_ms;  // of which the thread demanded this much
  Priority expected;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Windows of 100 ms, a budget of half a processor, raised again after 1 s within it.
TEST(RealTimeBudgetTest, KeepsRealTimeWithinTheBudgetAndFallsBackWhileADeviceFloods) {
  const std::vector<Case> cases = {
      {"a pad at its rate stays real-time",
       {{100, 10, kRt}, {100, 30, kRt}, {100, 50, kRt}, {250, 125, kRt}}},
      {"a flood falls back after one window and stays back while it lasts, also when a busy core gives it little",
       {{100, 10, kRt}, {100, 100, kNormal}, {100, 100, kNormal}, {100, 95, kNormal}, {400, 400, kNormal}}},
      {"the flood over, the thread is raised once it kept to the budget for 1 s, not before",
       {{100, 100, kNormal}, {300, 0, kNormal}, {300, 10, kNormal}, {300, 20, kNormal}, {100, 0, kRt}}},
      {"calm broken by one busy window starts the calm afresh",
       {{100, 100, kNormal}, {600, 0, kNormal}, {100, 90, kNormal}, {600, 0, kNormal}, {400, 0, kRt}}},
      {"a thread that waited long for its device is raised at once",
       {{100, 100, kNormal}, {5000, 3, kRt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLoad load;
    RealTimeBudget budget(load, {});
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      load.now_ms += c.steps[i].pass_ms;
      load.demand_ms += c.steps[i].demand_ms;
      EXPECT_EQ(budget.Check(), c.steps[i].expected);
    }
  }
}

// Between window ends a check costs a clock read: a device sending 100,000
// reports a second pays no more per report.
TEST(RealTimeBudgetTest, ReadsTheDemandOnlyAtTheEndOfAWindow) {
  ScriptedLoad load;
  RealTimeBudget budget(load, {});
  const int reads_at_start = load.demand_reads;
  for (int i = 0; i < 99; ++i) {
    load.now_ms += 1;
    load.demand_ms += 1;
    EXPECT_EQ(budget.Check(), kRt);
  }
  EXPECT_EQ(load.demand_reads, reads_at_start);
  load.now_ms += 1;
  load.demand_ms += 1;
  EXPECT_EQ(budget.Check(), kNormal);
  EXPECT_EQ(load.demand_reads, reads_at_start + 1);
}

// The kernel's statistics of a thread that spins: its demand follows its wall
// time, and that of a thread that sleeps stays far below it.
TEST(RealTimeBudgetTest, TheKernelsLoadOfASpinningThreadFollowsTheWallClock) {
  std::unique_ptr<ThreadLoad> load = MakeThisThreadLoad();
  const int64_t start = load->NowNs();
  const int64_t demand_start = load->DemandNs();
  while (load->NowNs() - start < 20'000'000) {
  }
  const int64_t spun = load->DemandNs() - demand_start;
  EXPECT_GE(spun, 10'000'000);
  EXPECT_LE(spun, load->NowNs() - start + 5'000'000);
}

}  // namespace
}  // namespace qz::platform
