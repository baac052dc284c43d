/*
 * Checks installing, starting, stopping and removing the systemd unit. The unit file is really
 * written, below a temporary root, while a fake systemctl records each command and plays back
 * scripted service states. The fixture's output stream collects the messages, which the tests
 * compare in full, including the progress dots. A manual sleeper stands in for the waits between
 * state queries, so their number can be counted.
 */
#include "services/launcher/service_unit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>

#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class FakeSystemctl : public Systemctl {
 public:
  int Run(const std::vector<std::string>& args, std::string* output) override {
    calls.push_back(args);
    if (args[0] == "show") {
      std::string state = states.empty() ? last_state : states.front();
      if (!states.empty()) states.pop_front();
      if (output) *output = state + "\n";
      return 0;
    }
    return args[0] == "stop" ? stop_result : 0;
  }
  std::vector<std::vector<std::string>> calls;
  std::deque<std::string> states;  // answers to "show -p ActiveState", then last_state
  std::string last_state = "inactive";
  int stop_result = 0;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServiceUnitTest : public ::testing::Test {
 protected:
  // Install does not create this folder itself, so it has to exist beforehand.
  void SetUp() override { std::filesystem::create_directories(root_.path() / "etc/systemd/system"); }
  // Passes the current user as an accepted owner, so programs written by the test can be installed
  // without running as root. A null systemctl is allowed.
  ServiceUnit Make(Systemctl* systemctl) { return ServiceUnit(root_.path(), systemctl, sleeper_, out_, ::geteuid()); }

  TempFolder root_;
  TempFolder programs_;
  base::ManualClock clock_;
  base::ManualSleeper sleeper_{&clock_};
  std::ostringstream out_;
  FakeSystemctl systemctl_;
};

TEST_F(ServiceUnitTest, InstallWritesTheUnitOnceAndStartsIt) {
  const auto program = programs_.WriteFile("bin/VnServ", "", 0755);
  ServiceUnit unit = Make(&systemctl_);
  ASSERT_TRUE(unit.Install(program, true));
  const std::string text = ReadAll(unit.unit_path());
  EXPECT_THAT(text, HasSubstr("ExecStart=\"" + std::filesystem::canonical(program).string() + "\"\n"));
  EXPECT_THAT(text, HasSubstr("Type=notify\n"));
  struct stat info;
  ASSERT_EQ(::stat(unit.unit_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // The reload has to come first, so that systemd knows the new file when it is asked to enable
  // it.
  EXPECT_THAT(systemctl_.calls, ElementsAre(ElementsAre("daemon-reload"), ElementsAre("enable", "--now", "QZHTTPServ.service")));

  // Installing twice fails and leaves the first unit alone.
  EXPECT_FALSE(unit.Install(programs_.WriteFile("bin/Other", "", 0755), false));
  EXPECT_EQ(out_.str(), "QZHTTPServ installed.\nCreateService failed - " + unit.unit_path().string() +
                            ": File exists (0x11)\n");
  EXPECT_EQ(ReadAll(unit.unit_path()), text);
}

TEST_F(ServiceUnitTest, InstallRefusesProgramsAndPathsItCannotRunSafely) {
  // The program itself has proper permissions, but in a folder open to all anyone could swap it
  // for another.
  const auto shared = programs_.WriteFile("shared/VnServ", "", 0755);
  ::chmod(shared.parent_path().c_str(), 0777);
  ServiceUnit unit = Make(nullptr);
  EXPECT_FALSE(unit.Install(shared, false));
  // A quote in the path would end the quoted ExecStart value early.
  const auto quoted = programs_.WriteFile("a\"b/VnServ", "", 0755);
  EXPECT_FALSE(unit.Install(quoted, false));
  EXPECT_EQ(out_.str(), "Unable to install QZHTTPServ - " + shared.string() + ": Permission denied (0xd)\n" +
                            "Unable to install QZHTTPServ - " + quoted.string() + ": Invalid argument (0x16)\n");
  EXPECT_FALSE(std::filesystem::exists(unit.unit_path()));

  ServiceUnit nowhere(root_.path() / "missing", nullptr, sleeper_, out_, ::geteuid());
  out_.str("");
  EXPECT_FALSE(nowhere.Install(programs_.WriteFile("bin/VnServ", "", 0755), false));
  EXPECT_EQ(out_.str(), "OpenSCManager failed - " + (root_.path() / "missing/etc/systemd/system").string() +
                            ": No such file or directory (0x2)\n");
}

TEST(ServiceUnitText, ExpansionCharactersAreTakenLiterally) {
  const auto text = ServiceUnitText("/opt/100% $HOME/VnServ");
  ASSERT_TRUE(text.has_value());
  // systemd expands "%" and "$" in ExecStart; doubling them makes it take the characters as
  // written.
  EXPECT_THAT(*text, HasSubstr("ExecStart=\"/opt/100%% $$HOME/VnServ\"\n"));
  EXPECT_EQ(ServiceUnitText("relative/VnServ"), std::nullopt);
  // A line break would let the rest of the path be read as a new line of the unit.
  EXPECT_EQ(ServiceUnitText("/opt/line\nbreak"), std::nullopt);
}

// The install fills the packaged unit's template with the program's path.
TEST(ServiceUnitText, PackagedUnitIsTheOneTheProgramsWrite) {
  const std::string text = ReadAll(QZ_PACKAGED_UNIT_TEMPLATE);
  const std::string placeholder = "@QZ_SERVICE_EXEC@";
  const size_t at = text.find(placeholder);
  ASSERT_NE(at, std::string::npos);
  // The whole text is compared, so a change to the template or to ServiceUnitText has to be made
  // in both.
  for (const char* program : {"/opt/Telvor HTTP Setup/bin/VnServ", "/usr/bin/Stylvo"}) {
    std::string packaged = text;
    packaged.replace(at, placeholder.size(), program);
    EXPECT_EQ(ServiceUnitText(program), packaged) << program;
  }
}

TEST_F(ServiceUnitTest, InstallRunsTheServiceAsTheGivenAccount) {
  const auto program = programs_.WriteFile("bin/Stylvo", "", 0755);
  // Without a systemctl the install still writes the unit and succeeds.
  ServiceUnit unit = Make(nullptr);
  // An account name with a blank is refused before anything is written; otherwise the next install
  // would fail because the file exists.
  EXPECT_FALSE(unit.Install(program, false, "bad name"));
  EXPECT_EQ(out_.str(), "CreateService failed - Invalid argument (0x16)\n");
  ASSERT_TRUE(unit.Install(program, false, "qzsvc"));
  EXPECT_THAT(ReadAll(unit.unit_path()), HasSubstr("Type=notify\nUser=qzsvc\n"));
}

TEST_F(ServiceUnitTest, StartWaitsWhileTheServiceIsStarting) {
  std::ofstream(root_.path() / "etc/systemd/system/QZHTTPServ.service") << "[Unit]\n";
  // One dot is printed at the start and one more for each "activating" answer: two answers give
  // three dots, and the single one further down gives two.
  systemctl_.states = {"activating", "activating"};
  systemctl_.last_state = "active";
  ServiceUnit unit = Make(&systemctl_);
  EXPECT_TRUE(unit.Start());
  EXPECT_EQ(out_.str(), "Starting up QZHTTPServ...\nQZHTTPServ started.\n");
  systemctl_.states = {"activating"};
  systemctl_.last_state = "failed";
  out_.str("");
  EXPECT_FALSE(unit.Start());
  EXPECT_EQ(out_.str(), "Starting up QZHTTPServ..\nQZHTTPServ failed to start.\n");
}

TEST_F(ServiceUnitTest, StopWaitsWhileTheServiceIsStopping) {
  std::ofstream(root_.path() / "etc/systemd/system/QZHTTPServ.service") << "[Unit]\n";
  struct Case {
    const char* what;
    std::deque<std::string> states;
    std::string last_state;
    int stop_result;
    bool stopped;
    std::string printed;
    size_t sleeps;
  };
  // The first state answers the check made before stopping; if it is not a running one, nothing is
  // printed. After the stop each wait prints a dot: in the first case the two "deactivating"
  // answers and the final "inactive" make three. A service still "active" after the first wait
  // counts as failed at once.
  const Case cases[] = {
      {"stops after a while", {"active", "deactivating", "deactivating"}, "inactive", 0, true,
       "Stopping QZHTTPServ...\nQZHTTPServ stopped.\n", 3},
      {"not running: the stop is refused", {}, "inactive", 0, false, "", 0},
      {"stop refused by the manager", {"active"}, "active", 1, false, "", 0},
      {"does not stop", {"active"}, "active", 0, false, "Stopping QZHTTPServ.\nQZHTTPServ failed to stop.\n", 1},
  };
  for (const auto& c : cases) {
    FakeSystemctl systemctl;
    systemctl.states = c.states;
    systemctl.last_state = c.last_state;
    systemctl.stop_result = c.stop_result;
    out_.str("");
    // A new sleeper for each case, since its recorded sleeps are counted from zero.
    base::ManualSleeper sleeper(&clock_);
    ServiceUnit unit(root_.path(), &systemctl, sleeper, out_, ::geteuid());
    EXPECT_EQ(unit.Stop(), c.stopped) << c.what;
    EXPECT_EQ(out_.str(), c.printed) << c.what;
    EXPECT_EQ(sleeper.sleeps().size(), c.sleeps) << c.what;
  }
}

TEST_F(ServiceUnitTest, RemoveStopsDisablesAndDeletesTheUnit) {
  ServiceUnit unit = Make(&systemctl_);
  EXPECT_FALSE(unit.Remove());
  EXPECT_EQ(out_.str(), "OpenService failed - " + unit.unit_path().string() + ": No such file or directory (0x2)\n");
  // Without a unit file the removal ends before systemctl is asked anything.
  EXPECT_TRUE(systemctl_.calls.empty());

  std::ofstream(unit.unit_path()) << "[Unit]\n";
  // Running at first, then "inactive" from last_state, so the stop succeeds after a single dot.
  systemctl_.states = {"active"};
  out_.str("");
  EXPECT_TRUE(unit.Remove());
  EXPECT_EQ(out_.str(), "Stopping QZHTTPServ.\nQZHTTPServ stopped.\nQZHTTPServ removed.\n");
  EXPECT_FALSE(std::filesystem::exists(unit.unit_path()));
  // The reload comes last, after the file is gone; an earlier one would leave systemd with the
  // deleted unit still loaded.
  EXPECT_EQ(systemctl_.calls.back(), std::vector<std::string>{"daemon-reload"});
  EXPECT_THAT(systemctl_.calls, ::testing::Contains(ElementsAre("disable", "QZHTTPServ.service")));
}

}  // namespace
}  // namespace qz::services
