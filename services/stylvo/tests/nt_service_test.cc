/*
 * Checks how CNTService turns a command line into an install, a removal, a debug run or a service
 * run, and how it passes controls on. A small subclass supplies a run that blocks until it is
 * stopped, and the fixture supplies an environment whose host runs that work on a thread while it
 * delivers a list of controls. Units are written below a temporary root without systemctl. What
 * the service did is then read from the unit's text, the captured output, the event log entries
 * and the reported states.
 */
#include "services/stylvo/nt_service.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "base/event.h"
#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

class RecordingEventLog : public EventLog {
 public:
  void Write(EventSeverity severity, std::string_view text) override { entries.emplace_back(severity, text); }
  std::vector<std::pair<EventSeverity, std::string>> entries;
};

// Keeps the state and exit code of each report and drops the time hint. A report is stored even
// when `succeed` is false, so a test can see what was attempted. The mutex is there because the
// service thread and the control thread may both report.
class RecordingStatus : public StatusReporter {
 public:
  bool Report(ServiceState state, int32_t exit_code, int32_t) override {
    std::lock_guard lock(mutex);
    reports.emplace_back(state, exit_code);
    return succeed;
  }
  std::mutex mutex;
  std::vector<std::pair<ServiceState, int32_t>> reports;
  bool succeed = true;
};

// Runs until OnStop; counts its runs.
class TestService : public CNTService {
 public:
  using CNTService::CNTService;
  // Blocks until OnStop sets the event, so a test that gets past the host has also shown that a
  // control led to OnStop.
  void Run() override {
    ++runs;
    stop.Wait();
  }
  void OnStop() override { stop.Set(); }
  std::atomic<int> runs{0};
  // Stays set once set: the host may deliver the stop before the worker reaches Wait, and Run must
  // still return.
  base::ManualResetEvent stop;
};

// Gives each test its own root, clock and environment. Members are built in the order of
// declaration, so the root, the sleeper and the output stream must stand before the unit that
// takes them.
class NtServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "etc/systemd/system");
    environment_.out = &out_;
    environment_.unit = &unit_;
    environment_.event_log = &event_log_;
    environment_.status = &status_;
    environment_.sleeper = &sleeper_;
    environment_.run_folder = root_.path();
    environment_.self_path = root_.WriteFile("bin/Stylvo", "", 0755);
    // Runs the work on a thread and delivers `controls` meanwhile.
    environment_.host = [this](const std::function<void()>& work, const std::function<void(ServiceControl)>& on_control,
                               ServiceHostOptions options) {
      // Recorded before the work starts: the size of the list tells how often the host was called,
      // and the entries with which options.
      host_options_.push_back(options);
      std::thread worker(work);
      // The controls follow at once, without waiting for Run to begin. The list must hold one that
      // stops the service, or the join below never returns.
      for (auto control : controls_) on_control(control);
      worker.join();
      return true;
    };
  }
  int Run(TestService& service, std::vector<const char*> args) {
    // The parser expects the program's name first, as in main, so the tests list just the
    // arguments after it.
    args.insert(args.begin(), "Stylvo");
    return service.ParseArgsAndRun(static_cast<int>(args.size()), args.data());
  }
  std::string UnitText() {
    std::ifstream in(unit_.unit_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFolder root_;
  base::ManualClock clock_;
  base::ManualSleeper sleeper_{&clock_};
  std::ostringstream out_;
  ServiceUnit unit_{root_.path(), nullptr, sleeper_, out_, ::geteuid()};
  RecordingEventLog event_log_;
  RecordingStatus status_;
  ServiceEnvironment environment_;
  std::vector<ServiceControl> controls_ = {ServiceControl::kStop};
  std::vector<ServiceHostOptions> host_options_;
};

TEST_F(NtServiceTest, LastActionWinsAndDebugRunsAtOnce) {
  {
    TestService service("QZHTTPServ", "", environment_);
    // The later -u replaces -i, so no unit is written before the removal looks for one. The
    // removal fails with error 2 and the result is 0.
    EXPECT_EQ(Run(service, {"-i", "-u"}), 0);  // nothing installed to remove
    EXPECT_EQ(out_.str(), "OpenService failed - " + unit_.unit_path().string() + ": No such file or directory (0x2)\n");
  }
  {
    TestService service("QZHTTPServ", "", environment_);
    controls_ = {ServiceControl::kConsoleBreak};
    out_.str("");
    // -d runs as soon as it is read: the -i before it writes no unit, and the -u after it prints
    // no failure. The console break from the list ends the run.
    EXPECT_EQ(Run(service, {"-i", "-d", "-u"}), 1);
    EXPECT_EQ(service.runs, 1);
    EXPECT_EQ(out_.str(), "Debugging QZHTTPServ.\nStopping QZHTTPServ.\n");
    EXPECT_FALSE(std::filesystem::exists(unit_.unit_path()));
    EXPECT_TRUE(status_.reports.empty());  // a debug run reports no state
    ASSERT_EQ(host_options_.size(), 1u);
    EXPECT_TRUE(host_options_[0].console);
  }
  {
    TestService service("QZHTTPServ", "", environment_);
    out_.str("");
    EXPECT_EQ(Run(service, {"-f"}), 1);
    EXPECT_EQ(out_.str(), "");  // without console messages
  }
}

TEST_F(NtServiceTest, AccountIsTakenFromTheArgumentOrTheNextOne) {
  struct Case {
    std::vector<const char*> args;
    std::string account;
  };
  // The account may be the next argument or be attached to -l. A trailing -l has nothing after it
  // and leaves the account empty, which does not stop the install. -p with attached text is
  // accepted too.
  const Case cases[] = {
      {{"-l", "DOMAIN\\user", "-i"}, "DOMAIN\\user"},
      {{"-lDOMAIN\\user", "-i"}, "DOMAIN\\user"},
      {{"-x", "-i", "-l"}, ""},
      {{"-i", "-pSECRET"}, ""},
  };
  for (const auto& c : cases) {
    // Installing over an existing unit fails, so each case starts without the one before it.
    std::filesystem::remove(unit_.unit_path());
    TestService service("QZHTTPServ", "", environment_);
    EXPECT_EQ(Run(service, c.args), 1) << c.args[0];
    EXPECT_EQ(service.account(), c.account);
    // The text given with -p must not reach the unit, which is a plain text file.
    EXPECT_EQ(UnitText().find("SECRET"), std::string::npos);
    if (c.account.empty()) {
      EXPECT_THAT(UnitText(), Not(HasSubstr("User=")));
    } else {
      EXPECT_THAT(UnitText(), HasSubstr("User=user\n"));
    }
  }
}

TEST_F(NtServiceTest, InstallingTwiceLogsOneInstallation) {
  TestService service("QZHTTPServ", "", environment_);
  EXPECT_EQ(Run(service, {"-i"}), 1);
  // The second install finds the unit and fails with error 17, printed as 0x11. It adds no entry
  // to the event log, and the unit can still be removed.
  EXPECT_EQ(Run(service, {"-i"}), 0);
  EXPECT_EQ(out_.str(),
            "QZHTTPServ installed.\nCreateService failed - " + unit_.unit_path().string() + ": File exists (0x11)\n");
  EXPECT_THAT(event_log_.entries, ElementsAre(Pair(EventSeverity::kInformation, "Service installed")));
  EXPECT_EQ(Run(service, {"-u"}), 1);
  EXPECT_FALSE(std::filesystem::exists(unit_.unit_path()));
}

TEST_F(NtServiceTest, ServiceRunReportsItsStatesAndStopsOnTheStopControl) {
  TestService service("QZHTTPServ", "", environment_);
  // The unknown option selects no action, which leaves a service run. Without the service manager
  // that ends with an error entry, and Run is not called.
  EXPECT_EQ(Run(service, {"-x"}), 0);  // not started by the service manager
  EXPECT_THAT(event_log_.entries, ElementsAre(Pair(EventSeverity::kError, HasSubstr("(0x6b)"))));
  EXPECT_EQ(service.runs, 0);

  environment_.under_service_manager = true;
  TestService managed("QZHTTPServ", "", environment_);
  EXPECT_EQ(Run(managed, {}), 1);
  EXPECT_EQ(managed.runs, 1);
  ASSERT_EQ(host_options_.size(), 1u);
  EXPECT_TRUE(host_options_[0].watch_devices);
  // Just these two states come from the base class. CStylvo reports running and stop pending
  // itself, in Run and OnStop, and TestService does neither.
  EXPECT_THAT(status_.reports, ElementsAre(Pair(ServiceState::kStartPending, 0), Pair(ServiceState::kStopped, 0)));
  // The managed run sleeps once, for 5 ms. The failed run before it shares this sleeper and added
  // nothing.
  EXPECT_EQ(sleeper_.sleeps(), std::vector<int64_t>{5});
}

TEST_F(NtServiceTest, FailedStatusReportIsLoggedAndAServiceCodeBecomesTheGenericError) {
  TestService service("QZHTTPServ", "", environment_);
  EXPECT_TRUE(service.SetStatus(ServiceState::kRunning, 0, 7));
  status_.succeed = false;
  EXPECT_FALSE(service.SetStatus(ServiceState::kRunning, 0, 0));
  // The service's own code 7 goes out as 1066, while 0 stays 0. The second report is listed
  // although it failed.
  EXPECT_THAT(status_.reports, ElementsAre(Pair(ServiceState::kRunning, 1066), Pair(ServiceState::kRunning, 0)));
  EXPECT_THAT(event_log_.entries, ElementsAre(Pair(EventSeverity::kError, "SetServiceStatus() failed")));
}

TEST_F(NtServiceTest, HidArrivalPulsesTheDeviceEvent) {
  const auto fifo = root_.path() / "dadedezovuzaZozozadEzaDozOvivEde";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end must be open before the pulse: a FIFO opened for writing without blocking
  // fails when nobody reads it. O_NONBLOCK lets this open, and the reads below, return without a
  // writer.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TestService service("QZHTTPServ", "", environment_);
  char byte = 0;
  service.HandleControl(ServiceControl::kDeviceRemoval);
  // With no byte waiting, read returns 0 or -1, so anything but 1 means that the removal sent no
  // pulse.
  EXPECT_NE(::read(reader, &byte, 1), 1);
  service.HandleControl(ServiceControl::kDeviceArrival);
  EXPECT_EQ(::read(reader, &byte, 1), 1);
  ::close(reader);
}

}  // namespace
}  // namespace qz::services
