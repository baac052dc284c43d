#include "services/launcher/launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

class FakeSessions : public ConsoleSessions {
 public:
  bool ConsolePresent() override { return console_present; }
  // Answers from `upcoming` while it lasts, then `later`.
  std::optional<ConsoleSession> ActiveUserSession() override {
    if (upcoming.empty()) return later;
    auto next = upcoming.front();
    upcoming.pop_front();
    return next;
  }

  bool console_present = true;
  std::deque<std::optional<ConsoleSession>> upcoming;
  std::optional<ConsoleSession> later;
};

class FakeStarter : public ProgramStarter {
 public:
  StartOutcome Start(const std::filesystem::path& program, const ConsoleSession& session) override {
    starts.push_back({program, session.id});
    if (on_start) on_start();
    StartOutcome outcome = outcomes.empty() ? StartOutcome{StartOutcome::Step::kStarted, 0, 100} : outcomes.front();
    if (!outcomes.empty()) outcomes.pop_front();
    return outcome;
  }
  int Wait(pid_t pid) override {
    waited.push_back(pid);
    if (on_wait) on_wait();
    return 0;
  }
  // The program has ended by the first look.
  std::optional<int> WaitMs(pid_t pid, int64_t) override { return Wait(pid); }
  void Kill(pid_t pid) override { killed.push_back(pid); }

  std::vector<std::pair<std::filesystem::path, std::string>> starts;
  std::deque<StartOutcome> outcomes;
  std::vector<pid_t> waited;
  std::vector<pid_t> killed;
  std::function<void()> on_wait;
  std::function<void()> on_start;
};

class FakePrograms : public RunningPrograms {
 public:
  std::vector<RunningProgram> List() override { return running; }
  bool Terminate(pid_t pid) override {
    terminated.push_back(pid);
    return true;
  }
  std::vector<RunningProgram> running;
  std::vector<pid_t> terminated;
};

// Moves the clock on, records sleeps and runs a hook after each, so a test
// can stop the launcher.
class HookSleeper : public base::Sleeper {
 public:
  explicit HookSleeper(base::ManualClock* clock) : clock_(clock) {}
  void SleepMs(int64_t ms) override {
    clock_->AdvanceMs(ms);
    sleeps.push_back(ms);
    if (after_sleep) after_sleep();
  }
  std::vector<int64_t> sleeps;
  std::function<void()> after_sleep;

 private:
  base::ManualClock* clock_;
};

const ConsoleSession kAlice{"c2", 1000, "x11", ":0"};

class LauncherTest : public ::testing::Test {
 protected:
  Launcher Make(LauncherFlavor flavor) {
    return Launcher(flavor,
                    LauncherDeps{&log_, DefaultProgramSearch(root_.path(), root_.path() / "opt/Telvor HTTP Setup/bin"),
                                 &sessions_, &starter_, &programs_, &sleeper_, &clock_});
  }
  std::filesystem::path Install() { return root_.WriteFile("opt/Telvor HTTP Setup/bin/QZTabletSign", "", 0755); }
  std::string LogText() {
    std::ifstream in(log_.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t Count(const std::string& needle) {
    const std::string text = LogText();
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

  TempFolder root_;
  TempFolder log_folder_;
  base::ManualClock clock_;
  ServiceLog log_{log_folder_.path(), clock_};
  FakeSessions sessions_;
  FakeStarter starter_;
  FakePrograms programs_;
  HookSleeper sleeper_{&clock_};
};

TEST_F(LauncherTest, WaitsForAConsoleUserThenStartsAndRestartsTheProgram) {
  const auto program = Install();
  sessions_.upcoming = {std::nullopt, std::nullopt};
  sessions_.later = kAlice;
  Launcher launcher = Make(LauncherFlavor::kVnServ);
  starter_.on_wait = [&] {
    EXPECT_EQ(launcher.launchedImageName(), "QZTabletSign");
    if (starter_.waited.size() == 2) launcher.SetStop(true);
  };
  launcher.RunCommonProcessThread();

  EXPECT_EQ(Count("WTSQueryUserToken fail\r\n"), 2u);
  ASSERT_EQ(starter_.starts.size(), 2u);  // the program exited once and was started again
  EXPECT_EQ(starter_.starts[0].first, program);
  EXPECT_EQ(starter_.starts[0].second, "c2");
  EXPECT_EQ(clock_.NowMs(), 3 * 2000);  // after each failed round and the first run; the stop cuts the last pause
  EXPECT_NE(LogText().find("WTSQueryUserToken:error is 0x3e8\r\n"), std::string::npos);
  EXPECT_TRUE(LogText().ends_with("EnterRunCommonProcessThread quit\r\n"));
}

// A program that keeps exiting at once is started ever more slowly, up to a
// minute apart; after one that ran a while the pauses start again at 2000 ms.
TEST_F(LauncherTest, QuickExitsBackOffAndARunThatLastedStartsAfresh) {
  Install();
  sessions_.later = kAlice;
  Launcher launcher = Make(LauncherFlavor::kVnServ);
  const std::vector<int64_t> run_ms = {0, 0, 0, 0, 0, 0, 0, 10000, 4000, 0};
  std::vector<int64_t> start_ms;
  starter_.on_start = [&] { start_ms.push_back(clock_.NowMs()); };
  starter_.on_wait = [&] {
    clock_.AdvanceMs(run_ms[starter_.waited.size() - 1]);
    if (starter_.waited.size() == run_ms.size()) launcher.SetStop(true);
  };
  launcher.RunCommonProcessThread();

  ASSERT_EQ(start_ms.size(), run_ms.size());
  std::vector<int64_t> pauses;
  for (size_t i = 1; i < start_ms.size(); ++i) pauses.push_back(start_ms[i] - start_ms[i - 1] - run_ms[i - 1]);
  EXPECT_EQ(pauses, (std::vector<int64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 2000, 2000}));
  // At most 5 starts in any 20 s while it keeps exiting.
  EXPECT_LE(std::count_if(start_ms.begin(), start_ms.end(), [](int64_t t) { return t < 20000; }), 5);
  EXPECT_EQ(Count("program ended at once again; next start in 60 s\r\n"), 2u);
  EXPECT_TRUE(starter_.killed.empty());
}

// The back-off is the session's: a program that kept exiting in Alice's
// session does not hold up Bob's. His login ends the pause at once, and his
// own first quick exit waits the usual 2000 ms.
TEST_F(LauncherTest, AnotherUsersLoginEndsTheBackOffAndStartsAfresh) {
  Install();
  const ConsoleSession bob{"c9", 1001, "x11", ":1"};
  sessions_.later = kAlice;
  Launcher launcher = Make(LauncherFlavor::kVnServ);
  std::vector<int64_t> start_ms;
  starter_.on_start = [&] { start_ms.push_back(clock_.NowMs()); };
  starter_.on_wait = [&] {
    if (starter_.waited.size() == 8) launcher.SetStop(true);
  };
  // Alice's program exits at once six times; 10 s into the 60 s pause that follows, Bob logs in.
  int64_t login_ms = -1;
  sleeper_.after_sleep = [&] {
    if (login_ms < 0 && start_ms.size() == 6 && clock_.NowMs() - start_ms.back() >= 10000) {
      sessions_.later = bob;
      login_ms = clock_.NowMs();
    }
  };
  launcher.RunCommonProcessThread();

  ASSERT_EQ(starter_.starts.size(), 8u);
  ASSERT_GE(login_ms, 0) << "the pause before the seventh start was never 10 s long";
  EXPECT_EQ(starter_.starts[5].second, "c2");
  EXPECT_EQ(starter_.starts[6].second, "c9");
  EXPECT_LE(start_ms[6] - login_ms, 5000) << "Bob's program waited out Alice's back-off";
  EXPECT_EQ(start_ms[7] - start_ms[6], 2000) << "Bob's first quick exit was counted with Alice's";
}

// A text console has no display to show the program on: it is not started
// there, and that is logged once however long the session lasts.
TEST_F(LauncherTest, SessionsWithoutADisplayAreSkippedAndLoggedOnce) {
  Install();
  const ConsoleSession text_console{"c5", 1000, "tty", ""};
  sessions_.upcoming = {text_console, text_console, text_console};
  sessions_.later = ConsoleSession{"c6", 1000, "wayland", ""};
  Launcher launcher = Make(LauncherFlavor::kStylvo);
  launcher.RunCommonProcessThread();
  ASSERT_EQ(starter_.starts.size(), 1u);
  EXPECT_EQ(starter_.starts[0].second, "c6");
  EXPECT_EQ(Count("session c5 has no graphical display; not started there\r\n"), 1u);
}

TEST_F(LauncherTest, StylvoRoundEndsAfterItsProgramExits) {
  Install();
  sessions_.later = kAlice;
  Launcher launcher = Make(LauncherFlavor::kStylvo);
  launcher.RunCommonProcessThread();
  EXPECT_EQ(starter_.starts.size(), 1u);
  EXPECT_TRUE(sleeper_.sleeps.empty());
}

TEST_F(LauncherTest, StopFlagSetBeforehandStartsNothing) {
  Install();
  sessions_.later = kAlice;
  Launcher launcher = Make(LauncherFlavor::kVnServ);
  launcher.SetStop(true);
  launcher.RunCommonProcessThread();
  EXPECT_TRUE(starter_.starts.empty());
  EXPECT_NE(LogText().find("EnterRunCommonProcessThreaderror is 0x1\r\n"), std::string::npos);
}

TEST_F(LauncherTest, StopArrivingDuringAStartEndsTheNewProgram) {
  Install();
  sessions_.later = kAlice;
  Launcher launcher = Make(LauncherFlavor::kVnServ);
  starter_.on_start = [&] { launcher.SetStop(true); };
  launcher.RunCommonProcessThread();
  EXPECT_EQ(programs_.terminated, std::vector<pid_t>{100});
  EXPECT_EQ(starter_.waited, std::vector<pid_t>{100});
  EXPECT_EQ(starter_.starts.size(), 1u);
}

// A session change whose kill pass runs while the program is being started
// cannot yet know it as ours; the launcher ends it once the start returns.
TEST_F(LauncherTest, SessionChangeDuringAStartEndsTheNewProgram) {
  const auto program = Install();
  sessions_.later = kAlice;
  Launcher launcher = Make(LauncherFlavor::kVnServ);
  starter_.on_start = [&] {
    programs_.running = {{100, program, false}};  // started, not yet waited for
    launcher.KillLaunchedPrograms("QZTabletSign");
    EXPECT_TRUE(programs_.terminated.empty());
  };
  starter_.on_wait = [&] { launcher.SetStop(true); };
  launcher.RunCommonProcessThread();
  EXPECT_EQ(programs_.terminated, std::vector<pid_t>{100});
}

TEST_F(LauncherTest, MissingProgramEndsTheLauncherWithoutRetrying) {
  sessions_.later = kAlice;
  Launcher launcher = Make(LauncherFlavor::kVnServ);
  launcher.RunCommonProcessThread();
  EXPECT_EQ(Count("get app path fail\r\n"), 1u);
  EXPECT_TRUE(starter_.starts.empty());
  EXPECT_TRUE(sleeper_.sleeps.empty());
}

TEST_F(LauncherTest, EachFailedStartStepIsLoggedAndAnswersZero) {
  const auto program = Install();
  sessions_.later = kAlice;
  struct Case {
    StartOutcome::Step step;
    std::string line;
  };
  const Case cases[] = {
      {StartOutcome::Step::kAccount, "DuplicateTokenEx failerror is 0x2\r\n"},
      {StartOutcome::Step::kEnvironment, "CreateEnvFailerror is 0x2\r\n"},
      {StartOutcome::Step::kStart, "CreateProcessAsUser fail error is 0x2\r\n"},
  };
  for (const auto& c : cases) {
    Launcher launcher = Make(LauncherFlavor::kStylvo);
    starter_.outcomes = {StartOutcome{c.step, 2, 0}};
    EXPECT_EQ(launcher.RunProgramInConsoleSession(program), 0);
    EXPECT_NE(LogText().find(c.line), std::string::npos) << c.line;
  }
  EXPECT_TRUE(starter_.waited.empty());
}

TEST_F(LauncherTest, KillEndsOnlyOurProgramsByExactName) {
  const auto signing = Install();
  const auto page_view = root_.WriteFile("opt/Telvor Page View HTTP Service/QZPageView", "", 0755);
  const auto elsewhere = root_.WriteFile("home/user/QZTabletSign", "", 0755);
  const auto lower = root_.WriteFile("opt/Telvor HTTP Setup/bin/qztabletsign", "", 0755);
  programs_.running = {
      {1, signing, true},     // ours, in a user session
      {2, signing, false},    // ours, outside any user session
      {3, lower, true},       // differs in case only
      {4, elsewhere, true},   // same name, not our executable
      {5, page_view, true},   // a sibling program
      {6, {}, true},          // unreadable executable
  };
  struct Case {
    LauncherFlavor flavor;
    std::string name;
    std::vector<pid_t> terminated;
  };
  const Case cases[] = {
      {LauncherFlavor::kVnServ, "QZTabletSign", {1, 5}},
      {LauncherFlavor::kStylvo, "QZTabletSign", {1, 2}},
      {LauncherFlavor::kVnServ, "", {5}},
      {LauncherFlavor::kStylvo, "", {}},
  };
  for (const auto& c : cases) {
    programs_.terminated.clear();
    Launcher launcher = Make(c.flavor);
    EXPECT_EQ(launcher.KillLaunchedPrograms(c.name), 0);
    EXPECT_EQ(programs_.terminated, c.terminated) << c.name;
  }
}

// The program a service starts runs in the service's control group, which
// belongs to no login session; VnServ must still end it.
TEST_F(LauncherTest, VnServKillEndsItsOwnProgramOutsideLoginSessions) {
  const auto program = Install();
  sessions_.later = kAlice;
  Launcher launcher = Make(LauncherFlavor::kVnServ);
  programs_.running = {{100, program, false}};  // the pid FakeStarter hands out
  std::vector<pid_t> ended_while_waiting;
  starter_.on_wait = [&] {
    launcher.KillLaunchedPrograms("QZTabletSign");
    ended_while_waiting = programs_.terminated;
    launcher.SetStop(true);
  };
  launcher.RunCommonProcessThread();
  EXPECT_EQ(ended_while_waiting, std::vector<pid_t>{100});
  programs_.terminated.clear();
  launcher.KillLaunchedPrograms("QZTabletSign");  // reaped: outside sessions again
  EXPECT_TRUE(programs_.terminated.empty());
}

TEST_F(LauncherTest, KillReachesAProgramStartedFromTheRegistration) {
  const auto registered = root_.WriteFile("custom/QZTabletSign", "", 0755);
  root_.WriteFile("etc/qzhttpserv/app-paths/QZHTTPSetup", registered.string());
  sessions_.later = kAlice;
  Launcher launcher = Make(LauncherFlavor::kStylvo);
  programs_.running = {{7, registered, true}};
  launcher.KillLaunchedPrograms("QZTabletSign");
  EXPECT_TRUE(programs_.terminated.empty());  // not started yet: unknown
  launcher.RunCommonProcessThread();
  launcher.KillLaunchedPrograms("QZTabletSign");
  EXPECT_EQ(programs_.terminated, std::vector<pid_t>{7});
}

TEST_F(LauncherTest, ConsoleCheckFollowsTheSeatAndVnServLetsItSettle) {
  Launcher vnserv = Make(LauncherFlavor::kVnServ);
  Launcher stylvo = Make(LauncherFlavor::kStylvo);
  EXPECT_TRUE(vnserv.GetSysToken());
  EXPECT_EQ(sleeper_.sleeps, std::vector<int64_t>{1000});
  sessions_.console_present = false;
  EXPECT_FALSE(stylvo.GetSysToken());
  EXPECT_EQ(sleeper_.sleeps.size(), 1u);
}

}  // namespace
}  // namespace qz::services
