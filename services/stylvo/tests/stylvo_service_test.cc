/*
 * Runs CStylvo with a real Launcher against a fake desktop, switchable console sessions and a
 * manual clock. Each test supplies a script that plays the system: the fixture's host starts the
 * service's work on a thread and runs the script beside it, which changes the session, delivers
 * controls and waits for launches. The tests then compare the launches, reported states, sleeps
 * and log lines. Together they hold the service to one launcher at a time and to no program left
 * running after a stop.
 */
#include "services/stylvo/stylvo_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "services/launcher/tests/fake_desktop.h"
#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Fails the test on any entry, since none of these runs should have an error or an installation to
// log.
class NullEventLog : public EventLog {
 public:
  void Write(EventSeverity, std::string_view text) override { ADD_FAILURE() << "unexpected entry: " << text; }
};

// Connects the launcher and the service to the same fakes. The launcher keeps pointers to the log,
// sessions, desktop, sleeper and clock, so it is declared after them and destroyed before them.
class StylvoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.out = &out_;
    environment_.unit = &unit_;
    environment_.event_log = &event_log_;
    environment_.status = &status_;
    environment_.sleeper = &sleeper_;
    environment_.run_folder = root_.path();
    environment_.under_service_manager = true;
    // The test's script plays the system: it runs on the control thread.
    environment_.host = [this](const std::function<void()>& work,
                               const std::function<void(ServiceControl)>& on_control, ServiceHostOptions) {
      // The work runs beside the script, so a script has to wait for a launch before it relies on
      // one. It must also end with a stop or a break, or the join never returns.
      std::thread worker(work);
      script_(on_control);
      worker.join();
      return true;
    };
  }
  std::string LogText() {
    std::ifstream in(log_.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFolder root_;
  TempFolder log_folder_;
  // Must exist before the desktop is built below, because canonical fails on a missing path.
  const std::filesystem::path program_ = root_.WriteFile("opt/Telvor HTTP Setup/bin/QZTabletSign", "", 0755);
  base::ManualClock clock_;
  HoldingSleeper sleeper_{&clock_};
  std::ostringstream out_;
  ServiceUnit unit_{root_.path(), nullptr, sleeper_, out_, ::geteuid()};
  NullEventLog event_log_;
  RecordingStatus status_;
  ServiceLog log_{log_folder_.path(), clock_};
  SwitchableSessions sessions_;
  FakeDesktop desktop_{std::filesystem::canonical(program_), 0, false, &clock_};  // any session: Stylvo spares none
  Launcher launcher_{LauncherFlavor::kStylvo,
                     LauncherDeps{&log_, DefaultProgramSearch(root_.path(), root_.path() / "opt/Telvor HTTP Setup/bin"),
                                  &sessions_, &desktop_, &desktop_, &sleeper_, &clock_}};
  ServiceEnvironment environment_;
  std::function<void(const std::function<void(ServiceControl)>&)> script_;
};

TEST_F(StylvoTest, EachConsoleSessionGetsItsOwnLaunchUntilTheServiceStops) {
  sessions_.SetActive(ConsoleSession{"c1", 1000, "x11", ":0"});
  script_ = [&](const std::function<void(ServiceControl)>& control) {
    // The first launch has to be seen before the session changes. Otherwise the launcher might
    // find c2 on its first look, and c1 would get no program.
    EXPECT_THAT(desktop_.WaitForStarts(1), ElementsAre("c1"));
    sessions_.SetActive(ConsoleSession{"c2", 1001, "x11", ":1"});
    control(ServiceControl::kSessionChange);
    EXPECT_THAT(desktop_.WaitForStarts(2), ElementsAre("c1", "c2"));
    // OnStop sets the stopping flag first, so the session change that follows returns before it
    // ends, sleeps or starts anything.
    control(ServiceControl::kStop);
    control(ServiceControl::kSessionChange);  // while stopping: starts nothing
  };
  CStylvo service(environment_, launcher_, log_);
  const char* args[] = {"Stylvo"};
  EXPECT_EQ(service.ParseArgsAndRun(1, args), 1);
  EXPECT_EQ(desktop_.running_count(), 0u);
  // Asking for 0 starts returns the list so far without waiting for more.
  EXPECT_EQ(desktop_.WaitForStarts(0).size(), 2u);
  // Start pending comes twice: once from the base class before Run and once from Run itself.
  EXPECT_THAT(status_.states(), ElementsAre(ServiceState::kStartPending, ServiceState::kStartPending,
                                            ServiceState::kRunning, ServiceState::kStopPending,
                                            ServiceState::kStopped));
  EXPECT_THAT(LogText(), HasSubstr("CreateRunAppThread\r\n"));
  // 1000 ms is the settling time of the one session change that was acted on, and 5 ms the pause
  // at the end of the run. A second 1000 would mean that the change during the stop had been
  // handled.
  EXPECT_THAT(sleeper_.sleeps(), ElementsAre(1000, 5));
}

// Nobody at the console, then a greeter, then a user: the launcher that went
// round waiting for a user ends before the next starts, so one program starts.
TEST_F(StylvoTest, AGreeterThenALoginStartOneProgram) {
  // Holds a waiting launcher in its sleep until a stop is requested, so the script decides when
  // each round ends. The settling sleep of a session change is not held: EndLauncher has requested
  // the stop by then, and it stays set until the next launcher starts.
  sleeper_.hold_while = [&] { return !launcher_.stop_requested(); };
  script_ = [&](const std::function<void(ServiceControl)>& control) {
    EXPECT_TRUE(sleeper_.WaitUntilHeld(1));  // going round: "WTSQueryUserToken fail"
    control(ServiceControl::kSessionChange);  // the greeter: still no user session
    // The greeter's launcher goes round too; the user logs in while it waits,
    // and the login's change ends it before it looks again.
    EXPECT_TRUE(sleeper_.WaitUntilHeld(2));
    // Set while the second launcher is held in its sleep, so that one cannot pick up c2. The
    // control then ends it, and the third launcher starts the program.
    sessions_.SetActive(ConsoleSession{"c2", 1000, "x11", ":0"});
    control(ServiceControl::kSessionChange);
    EXPECT_THAT(desktop_.WaitForStarts(1), ElementsAre("c2"));
    control(ServiceControl::kStop);
  };
  CStylvo service(environment_, launcher_, log_);
  EXPECT_EQ(service.RunAsService(), 1);
  EXPECT_THAT(desktop_.WaitForStarts(0), ElementsAre("c2"));
  EXPECT_EQ(desktop_.running_count(), 0u);
  // Three launchers, one after the other: each ended before the next began.
  std::istringstream lines(LogText());
  std::string sequence;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("EnterRunCommonProcessThread") == std::string::npos) continue;
    // Writes "<" when a launcher enters and ">" when it quits. getline removes the newline but
    // leaves the "\r", which the ending has to include. Two overlapping launchers would give
    // "<<>>" instead of "<><>".
    sequence += line.ends_with(" quit\r") ? ">" : "<";
  }
  EXPECT_EQ(sequence, "<><><>");
}

// A hung program: the stop asks it to end, and kills it after the grace period.
TEST_F(StylvoTest, StopKillsAProgramThatIgnoresTheRequestToEnd) {
  // The fake program stays when asked to end, so EndLauncher's join returns only after the
  // launcher has killed it.
  desktop_.ignores_end_requests = true;
  sessions_.SetActive(ConsoleSession{"c1", 1000, "x11", ":0"});
  script_ = [&](const std::function<void(ServiceControl)>& control) {
    EXPECT_THAT(desktop_.WaitForStarts(1), ElementsAre("c1"));
    control(ServiceControl::kStop);
  };
  CStylvo service(environment_, launcher_, log_);
  // Taken before the run, so the bounds below cover all of it. The clock is manual: the grace
  // period passes in its time, not in real time.
  const int64_t start_ms = clock_.NowMs();
  EXPECT_EQ(service.RunAsService(), 1);
  EXPECT_THAT(desktop_.killed(), ElementsAre(1));
  EXPECT_GE(clock_.NowMs() - start_ms, kEndGraceMs);
  // The upper bound catches a grace period that is waited out twice or a stop that stalls
  // elsewhere.
  EXPECT_LT(clock_.NowMs() - start_ms, kEndGraceMs + 2000);
  EXPECT_THAT(LogText(), HasSubstr("program did not end when asked; killed\r\n"));
}

TEST_F(StylvoTest, WithoutConsoleTheFirstSessionChangeStartsTheLauncher) {
  sessions_.console_present = false;
  script_ = [&](const std::function<void(ServiceControl)>& control) {
    sessions_.SetActive(ConsoleSession{"c3", 1000, "wayland", ""});
    // Run starts a launcher and writes the CreateRunAppThread line only if GetSysToken succeeds. A
    // session change does not ask for the token, so c3 gets its program without that line in the
    // log.
    control(ServiceControl::kSessionChange);
    EXPECT_THAT(desktop_.WaitForStarts(1), ElementsAre("c3"));
    control(ServiceControl::kStop);
  };
  CStylvo service(environment_, launcher_, log_);
  EXPECT_EQ(service.RunAsService(), 1);
  EXPECT_EQ(desktop_.running_count(), 0u);
  EXPECT_THAT(LogText(), Not(HasSubstr("CreateRunAppThread")));
}

TEST_F(StylvoTest, DebugRunReportsNothingAndStopsOnABreak) {
  sessions_.SetActive(ConsoleSession{"c4", 1000, "x11", ":0"});
  script_ = [&](const std::function<void(ServiceControl)>& control) {
    EXPECT_THAT(desktop_.WaitForStarts(1), ElementsAre("c4"));
    control(ServiceControl::kSessionChange);  // a run from a terminal gets no session changes
    control(ServiceControl::kConsoleBreak);
  };
  CStylvo service(environment_, launcher_, log_);
  EXPECT_EQ(service.RunDebug(/*with_console=*/false), 1);
  // A second start here would mean that the session change had reached OnSessionChange, which ends
  // the launcher and starts another.
  EXPECT_EQ(desktop_.WaitForStarts(0).size(), 1u);
  EXPECT_EQ(desktop_.running_count(), 0u);
  // Run and OnStop call SetStatus in a debug run as well, but none of those calls may reach the
  // reporter.
  EXPECT_TRUE(status_.states().empty());
  EXPECT_EQ(out_.str(), "");
}

// -d shows the log on the console beside the run's own messages; -f (above) shows nothing.
TEST_F(StylvoTest, ConsoleDebugRunCopiesTheLogToTheConsole) {
  sessions_.SetActive(ConsoleSession{"c4", 1000, "x11", ":0"});
  script_ = [&](const std::function<void(ServiceControl)>& control) {
    EXPECT_THAT(desktop_.WaitForStarts(1), ElementsAre("c4"));
    control(ServiceControl::kConsoleBreak);
  };
  CStylvo service(environment_, launcher_, log_);
  const char* args[] = {"Stylvo", "-d"};
  EXPECT_EQ(service.ParseArgsAndRun(2, args), 1);
  const std::string console = out_.str();
  EXPECT_THAT(console, HasSubstr("Debugging QZHTTPServ.\n"));
  // The console copy ends its lines with "\n" alone, while the log file has "\r\n". The leading
  // spaces show that the text stands indented on the console.
  EXPECT_THAT(console, HasSubstr("    CreateRunAppThread\n"));
  EXPECT_THAT(console, HasSubstr("    EnterRunCommonProcessThread quit\n"));
}

}  // namespace
}  // namespace qz::services
