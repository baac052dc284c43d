#include "services/stylvo/stylvo_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class SwitchableSessions : public ConsoleSessions {
 public:
  bool ConsolePresent() override { return console_present; }
  std::optional<ConsoleSession> ActiveUserSession() override {
    std::lock_guard lock(mutex_);
    return active_;
  }
  void SetActive(std::optional<ConsoleSession> session) {
    std::lock_guard lock(mutex_);
    active_ = std::move(session);
  }
  bool console_present = true;

 private:
  std::mutex mutex_;
  std::optional<ConsoleSession> active_;
};

// Started programs run until they are terminated; Wait blocks until then.
class FakeDesktop : public ProgramStarter, public RunningPrograms {
 public:
  explicit FakeDesktop(std::filesystem::path exe) : exe_(std::move(exe)) {}

  StartOutcome Start(const std::filesystem::path&, const ConsoleSession& session) override {
    std::lock_guard lock(mutex_);
    const pid_t pid = next_pid_++;
    running_[pid] = true;
    sessions_.push_back(session.id);
    changed_.notify_all();
    return {StartOutcome::Step::kStarted, 0, pid};
  }
  int Wait(pid_t pid) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !running_[pid]; });
    return 0;
  }
  std::vector<RunningProgram> List() override {
    std::lock_guard lock(mutex_);
    std::vector<RunningProgram> list;
    for (const auto& [pid, running] : running_) {
      if (running) list.push_back({pid, exe_, false});  // any session: Stylvo spares none
    }
    return list;
  }
  bool Terminate(pid_t pid) override {
    std::lock_guard lock(mutex_);
    running_[pid] = false;
    changed_.notify_all();
    return true;
  }
  std::vector<std::string> WaitForStarts(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sessions_.size() >= count; });
    return sessions_;
  }
  size_t running_count() {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const auto& entry : running_) count += entry.second ? 1 : 0;
    return count;
  }

 private:
  const std::filesystem::path exe_;
  std::mutex mutex_;
  std::condition_variable changed_;
  pid_t next_pid_ = 1;
  std::map<pid_t, bool> running_;
  std::vector<std::string> sessions_;
};

class NullEventLog : public EventLog {
 public:
  void Write(EventSeverity, std::string_view text) override { ADD_FAILURE() << "unexpected entry: " << text; }
};

class RecordingStatus : public StatusReporter {
 public:
  bool Report(ServiceState state, int32_t, int32_t) override {
    std::lock_guard lock(mutex_);
    states_.push_back(state);
    return true;
  }
  std::vector<ServiceState> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  std::mutex mutex_;
  std::vector<ServiceState> states_;
};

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
  const std::filesystem::path program_ = root_.WriteFile("opt/Telvor HTTP Setup/QZTabletSign", "", 0755);
  base::ManualClock clock_;
  base::ManualSleeper sleeper_{&clock_};
  std::ostringstream out_;
  ServiceUnit unit_{root_.path(), nullptr, sleeper_, out_, ::geteuid()};
  NullEventLog event_log_;
  RecordingStatus status_;
  ServiceLog log_{log_folder_.path(), clock_};
  SwitchableSessions sessions_;
  FakeDesktop desktop_{std::filesystem::canonical(program_)};
  Launcher launcher_{LauncherFlavor::kStylvo,
                     LauncherDeps{&log_, DefaultProgramSearch(root_.path()), &sessions_, &desktop_, &desktop_, &sleeper_}};
  ServiceEnvironment environment_;
  std::function<void(const std::function<void(ServiceControl)>&)> script_;
};

TEST_F(StylvoTest, EachConsoleSessionGetsItsOwnLaunchUntilTheServiceStops) {
  sessions_.SetActive(ConsoleSession{"c1", 1000, "x11", ":0"});
  script_ = [&](const std::function<void(ServiceControl)>& control) {
    EXPECT_THAT(desktop_.WaitForStarts(1), ElementsAre("c1"));
    sessions_.SetActive(ConsoleSession{"c2", 1001, "x11", ":1"});
    control(ServiceControl::kSessionChange);
    EXPECT_THAT(desktop_.WaitForStarts(2), ElementsAre("c1", "c2"));
    control(ServiceControl::kStop);
    control(ServiceControl::kSessionChange);  // while stopping: starts nothing
  };
  CStylvo service(environment_, launcher_, log_);
  const char* args[] = {"Stylvo"};
  EXPECT_EQ(service.ParseArgsAndRun(1, args), 1);
  EXPECT_EQ(desktop_.running_count(), 0u);
  EXPECT_EQ(desktop_.WaitForStarts(0).size(), 2u);
  EXPECT_THAT(status_.states(), ElementsAre(ServiceState::kStartPending, ServiceState::kStartPending,
                                            ServiceState::kRunning, ServiceState::kStopPending,
                                            ServiceState::kStopped));
  EXPECT_THAT(LogText(), HasSubstr("CreateRunAppThread\r\n"));
  EXPECT_THAT(sleeper_.sleeps(), ElementsAre(1000, 5));
}

TEST_F(StylvoTest, WithoutConsoleTheFirstSessionChangeStartsTheLauncher) {
  sessions_.console_present = false;
  script_ = [&](const std::function<void(ServiceControl)>& control) {
    sessions_.SetActive(ConsoleSession{"c3", 1000, "wayland", ""});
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
  EXPECT_EQ(desktop_.WaitForStarts(0).size(), 1u);
  EXPECT_EQ(desktop_.running_count(), 0u);
  EXPECT_TRUE(status_.states().empty());
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace qz::services
