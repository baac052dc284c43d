#include "services/vnserv/vnserv_service.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::seconds;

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
    return 128 + 15;
  }
  std::vector<RunningProgram> List() override {
    std::lock_guard lock(mutex_);
    std::vector<RunningProgram> list;
    for (const auto& [pid, running] : running_) {
      if (running) list.push_back({pid, exe_, true});
    }
    return list;
  }
  bool Terminate(pid_t pid) override {
    std::lock_guard lock(mutex_);
    running_[pid] = false;
    changed_.notify_all();
    return true;
  }

  // Waits until `count` programs were started; their sessions, in order.
  std::vector<std::string> WaitForStarts(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, seconds(10), [&] { return sessions_.size() >= count; });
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

class VnServServiceTest : public ::testing::Test {
 protected:
  std::string LogText() {
    std::ifstream in(log_.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFolder root_;
  TempFolder log_folder_;
  const std::filesystem::path program_ = root_.WriteFile("opt/Telvor HTTP Setup/QZTabletSign", "", 0755);
  base::ManualClock clock_;
  base::ManualSleeper sleeper_{&clock_};
  ServiceLog log_{log_folder_.path(), clock_};
  SwitchableSessions sessions_;
  FakeDesktop desktop_{std::filesystem::canonical(program_)};
  RecordingStatus status_;
  Launcher launcher_{LauncherFlavor::kVnServ,
                     LauncherDeps{&log_, DefaultProgramSearch(root_.path()), &sessions_, &desktop_, &desktop_, &sleeper_}};
};

TEST_F(VnServServiceTest, RunsTheProgramPerConsoleSessionUntilStopped) {
  sessions_.SetActive(ConsoleSession{"c1", 1000, "x11", ":0"});
  VnServService service(launcher_, log_, status_, sleeper_, root_.path(), /*debug=*/false);
  std::thread service_main([&] { service.ServiceMain(); });
  EXPECT_THAT(desktop_.WaitForStarts(1), ElementsAre("c1"));

  // A new console user: the old program ends and the launcher starts it for the new session.
  sessions_.SetActive(ConsoleSession{"c2", 1001, "wayland", ""});
  service.HandleControl(ServiceControl::kSessionChange);
  EXPECT_THAT(desktop_.WaitForStarts(2), ElementsAre("c1", "c2"));

  service.HandleControl(ServiceControl::kStop);
  service_main.join();
  EXPECT_EQ(desktop_.running_count(), 0u);
  EXPECT_EQ(desktop_.WaitForStarts(2).size(), 2u);
  EXPECT_THAT(status_.states(), ElementsAre(ServiceState::kStartPending, ServiceState::kStartPending,
                                            ServiceState::kRunning, ServiceState::kRunning,
                                            ServiceState::kStopPending, ServiceState::kStopped));
  EXPECT_EQ(service.current_state(), ServiceState::kStopped);
  const std::string log = LogText();
  for (const char* line : {"enter service_main\r\n", "######################ServiceStartenter\r\n",
                           "CreateRunAppThread\r\n", "~~~~~~~~~~~~~~~~~~~~~~ServiceStop\r\n",
                           "StartService cleanup\r\n", "leave service main %d\nerror is 0x1\r\n"}) {
    EXPECT_THAT(log, HasSubstr(line));
  }
  EXPECT_LT(log.find("~~~~~~~~~~~~~~~~~~~~~~ServiceStop"), log.find("StartService cleanup"));
  // The stop waits 3000 ms before it releases the service.
  EXPECT_THAT(sleeper_.sleeps(), ::testing::Contains(3000));
}

TEST_F(VnServServiceTest, DebugRunWithoutConsoleReportsNothingAndStartsNothing) {
  sessions_.console_present = false;
  VnServService service(launcher_, log_, status_, sleeper_, root_.path(), /*debug=*/true);
  std::thread run([&] { service.ServiceStart(); });
  service.HandleControl(ServiceControl::kConsoleBreak);
  run.join();
  EXPECT_TRUE(status_.states().empty());
  EXPECT_TRUE(desktop_.WaitForStarts(0).empty());
  EXPECT_THAT(LogText(), HasSubstr("GetSysToken fail\r\n"));
  EXPECT_THAT(LogText(), HasSubstr("StartService cleanup\r\n"));
}

TEST_F(VnServServiceTest, ResumeFromSuspendPulsesTheResumeEvent) {
  const auto fifo = root_.path() / "PBT_APMRESUMESUSPEND";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  VnServService service(launcher_, log_, status_, sleeper_, root_.path(), /*debug=*/false);
  service.HandleControl(ServiceControl::kResumeFromSuspend);
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 1);
  ::close(reader);
  EXPECT_THAT(status_.states(), ElementsAre(ServiceState::kStopped));  // the current state, reported again
}

}  // namespace
}  // namespace qz::services
