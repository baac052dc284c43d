/*
 * Checks how the first argument of VnServ selects a command and what each command does to the
 * unit, the event log, the output and the device event. Parsing is tested by itself through
 * ParseVnServCommand, the rest through RunVnServ with a VnServProgram full of test objects.
 * Running the service is replaced by a callback that notes whether debug mode was asked for, so no
 * launcher is started here.
 */
#include "services/vnserv/vnserv_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

// Fails the test on any severity but error, so the tests below can compare the texts alone.
class RecordingEventLog : public EventLog {
 public:
  void Write(EventSeverity severity, std::string_view text) override {
    EXPECT_EQ(severity, EventSeverity::kError);
    entries.emplace_back(text);
  }
  std::vector<std::string> entries;
};

TEST(VnServCommandLine, FirstArgumentNamesTheCommandInAnyCase) {
  struct Case {
    std::vector<const char*> args;
    VnServCommand command;
  };
  // A command needs a leading "-" or "/" and the whole word after it, in any case. Everything else
  // falls back to the service run, including a bare "-" and an option that is not the first
  // argument.
  const Case cases[] = {
      {{"VnServ"}, VnServCommand::kService},
      {{"VnServ", "-INSTALL"}, VnServCommand::kInstall},
      {{"VnServ", "/remove"}, VnServCommand::kRemove},
      {{"VnServ", "-Stop"}, VnServCommand::kStop},
      {{"VnServ", "-debug", "-install"}, VnServCommand::kDebug},
      {{"VnServ", "/HidDevChange"}, VnServCommand::kHidDevChange},
      {{"VnServ", "install"}, VnServCommand::kService},    // no option sign
      {{"VnServ", "-installer"}, VnServCommand::kService},  // not an option
      {{"VnServ", "-"}, VnServCommand::kService},
      {{"VnServ", "x", "-install"}, VnServCommand::kService},  // only the first argument counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseVnServCommand(static_cast<int>(c.args.size()), c.args.data()), c.command) << c.args.back();
  }
}

// Leaves under_service_manager and self_path to the tests that need them. The unit works below a
// temporary root without systemctl, so installing just writes a file there.
class VnServProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "etc/systemd/system");
    program_.out = &out_;
    program_.unit = &unit_;
    program_.event_log = &event_log_;
    program_.run_folder = root_.path();
    program_.run_service = [this](bool debug) { service_runs_.push_back(debug); };
  }
  int Run(std::vector<const char*> args) { return RunVnServ(static_cast<int>(args.size()), args.data(), program_); }

  TempFolder root_;
  base::ManualClock clock_;
  base::ManualSleeper sleeper_{&clock_};
  std::ostringstream out_;
  ServiceUnit unit_{root_.path(), nullptr, sleeper_, out_, ::geteuid()};
  RecordingEventLog event_log_;
  VnServProgram program_;
  std::vector<bool> service_runs_;
};

TEST_F(VnServProgramTest, InstallAndRemoveHandleTheUnitFile) {
  program_.self_path = root_.WriteFile("bin/VnServ", "", 0755);
  EXPECT_EQ(Run({"VnServ", "-Install"}), 0);
  EXPECT_TRUE(std::filesystem::exists(unit_.unit_path()));
  EXPECT_EQ(Run({"VnServ", "/REMOVE"}), 0);
  EXPECT_FALSE(std::filesystem::exists(unit_.unit_path()));
  EXPECT_EQ(out_.str(), "QZHTTPServ installed.\nQZHTTPServ removed.\n");

  // An install needs the program's own path for the unit. When it is unknown, the stored error is
  // printed, here 36 as 0x24, and the exit status is still 0.
  program_.self_path.reset();
  program_.self_path_error = ENAMETOOLONG;
  out_.str("");
  EXPECT_EQ(Run({"VnServ", "-install"}), 0);
  EXPECT_EQ(out_.str(), "Unable to install QZHTTPServ - File name too long (0x24)\n");
  EXPECT_TRUE(service_runs_.empty());
}

TEST_F(VnServProgramTest, ServiceModeNeedsTheServiceManager) {
  // An unknown option means the service run, which prints the usage first. Outside the service
  // manager it then logs error 107 and does not call run_service.
  EXPECT_EQ(Run({"VnServ", "-x"}), 0);
  EXPECT_EQ(out_.str(),
            "VnServ -install          to install the service\n"
            "VnServ -remove           to remove the service\n"
            "VnServ -debug <params>   to run as a console app for debugging\n"
            "\nStartServiceCtrlDispatcher being called.\n"
            "This may take several seconds.  Please wait.\n");
  EXPECT_EQ(event_log_.entries,
            std::vector<std::string>{"QZHTTPServ error: 107\nStartServiceCtrlDispatcher failed."});
  EXPECT_TRUE(service_runs_.empty());

  program_.under_service_manager = true;
  Run({"VnServ"});
  Run({"VnServ", "-debug"});
  // No argument gives false and -debug gives true. The vector stands in parentheses because the
  // macro would otherwise split it at the comma.
  EXPECT_EQ(service_runs_, (std::vector<bool>{false, true}));
  // Still the one entry of the failed run above: the two runs under the service manager added
  // none.
  EXPECT_EQ(event_log_.entries.size(), 1u);
  EXPECT_TRUE(out_.str().ends_with("Debugging QZHTTPServ.\n"));
}

TEST_F(VnServProgramTest, HidDevChangePulsesOnlyAnExistingEvent) {
  // Without the FIFO the command still returns 0, and it must not create one: a regular file under
  // that name would later stand in the way of the real event.
  EXPECT_EQ(Run({"VnServ", "-hiddevchange"}), 0);
  const auto fifo = root_.path() / "dadedezovuzaZozozadEzaDozOvivEde";
  EXPECT_FALSE(std::filesystem::exists(fifo));

  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened before the command runs, so the pulse finds a reader. The open does not block although
  // nobody writes yet.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(Run({"VnServ", "-hiddevchange"}), 0);
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 1);
  ::close(reader);
  // Covers both calls: the command prints nothing, whether or not the event exists.
  EXPECT_TRUE(out_.str().empty());
}

}  // namespace
}  // namespace qz::services
