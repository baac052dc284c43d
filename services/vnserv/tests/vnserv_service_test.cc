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

#include "services/launcher/tests/fake_desktop.h"
#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::seconds;


class VnServServiceTest : public ::testing::Test {
 protected:
  std::string LogText() {
    std::ifstream in(log_.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFolder root_;
  TempFolder log_folder_;
  const std::filesystem::path program_ = root_.WriteFile("opt/Telvor HTTP Setup/bin/QZTabletSign", "", 0755);
  base::ManualClock clock_;
  HoldingSleeper sleeper_{&clock_};
  ServiceLog log_{log_folder_.path(), clock_};
  SwitchableSessions sessions_;
  // As under systemd: the started program runs in the service's control group, outside login sessions.
  FakeDesktop desktop_{std::filesystem::canonical(program_), 128 + 15, false, &clock_};
  RecordingStatus status_;
  Launcher launcher_{LauncherFlavor::kVnServ,
                     LauncherDeps{&log_, DefaultProgramSearch(root_.path(), root_.path() / "opt/Telvor HTTP Setup/bin"),
                                  &sessions_, &desktop_, &desktop_, &sleeper_, &clock_}};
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
  // No order between "ServiceStop" and "StartService cleanup": the stop sets
  // the event before it writes its line, and the service thread writes its own
  // as soon as the event is set.
  // The stop waits 3000 ms before it releases the service.
  EXPECT_THAT(sleeper_.sleeps(), ::testing::Contains(3000));
}

// A hung program does not hold the stop up: it is killed after the grace
// period, and the service stops well within 15 s.
TEST_F(VnServServiceTest, StopEndsAProgramThatIgnoresTheRequestToEnd) {
  desktop_.ignores_end_requests = true;
  sessions_.SetActive(ConsoleSession{"c1", 1000, "x11", ":0"});
  VnServService service(launcher_, log_, status_, sleeper_, root_.path(), /*debug=*/false);
  std::thread service_main([&] { service.ServiceMain(); });
  EXPECT_THAT(desktop_.WaitForStarts(1), ElementsAre("c1"));
  const int64_t stop_ms = clock_.NowMs();
  service.HandleControl(ServiceControl::kStop);
  service_main.join();
  EXPECT_EQ(service.current_state(), ServiceState::kStopped);
  EXPECT_THAT(desktop_.killed(), ElementsAre(1));
  EXPECT_EQ(desktop_.running_count(), 0u);
  EXPECT_LT(clock_.NowMs() - stop_ms, 15000);
  EXPECT_THAT(LogText(), HasSubstr("program did not end when asked; killed\r\n"));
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
