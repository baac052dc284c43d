// VnServ and Stylvo under a real systemd, each in a namespace of its own:
// laid out by this build's install, installed as services by their own
// command lines, started, checked through systemctl,
// the journal, the service log and the program they start in a user's login
// session, stopped and removed. The login session is a PAM login of a test
// user on seat0 that shows the test's X display.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "services/e2e/namespace_systemd.h"
#include "services/launcher/service_unit.h"
#include "signing/app/tests/program_harness.h"
#include "testing/scoped_env.h"

namespace qz::services::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kUnit[] = "QZHTTPServ.service";
constexpr char kUnitFile[] = "/etc/systemd/system/QZHTTPServ.service";
constexpr char kInstallPrefix[] = "/opt/Telvor HTTP Setup";
constexpr char kServiceFolder[] = "/opt/Telvor HTTP Setup/bin";
constexpr char kSigningProgram[] = "/opt/Telvor HTTP Setup/bin/QZTabletSign";
constexpr char kServiceLog[] = "/var/log/qzhttpserv/vnserv.log";
constexpr char kUser[] = "qzuser";
constexpr uint16_t kSigningPort = 29999;
constexpr auto kStopTimeout = seconds(30);  // TimeoutStopSec of the unit

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return true;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The "Uid:" line of a host process, empty when it is gone.
std::string UidLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) == 0) return line;
  }
  return {};
}

std::vector<std::string> Environment(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  return entries;
}

bool Alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

class ServicesUnderSystemd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns_.unsupported().empty()) GTEST_SKIP() << "no namespaces for systemd here: " << ns_.unsupported();
    ASSERT_TRUE(ns_.running()) << ns_.failure();
  }

  // Runs `command` inside, expecting it to end with `status`; its output.
  std::string Inside(const std::vector<std::string>& command, const std::string& input = {}, int status = 0) {
    const CommandResult result = ns_.Run(command, input);
    std::string line;
    for (const auto& part : command) line += part + " ";
    EXPECT_EQ(result.status, status) << line << "-> " << result.output;
    return result.output;
  }
  // Stylvo's command line ends with 1 when its action worked.
  std::string Stylvo(const std::vector<std::string>& options) {
    std::vector<std::string> command = {ServicePath("Stylvo")};
    command.insert(command.end(), options.begin(), options.end());
    return Inside(command, {}, 1);
  }
  bool Succeeds(const std::vector<std::string>& command) { return ns_.Run(command).status == 0; }

  // The service's property as systemctl shows it.
  std::string Property(const std::string& name) {
    return Trimmed(ns_.Run({"systemctl", "show", "-p", name, "--value", kUnit}).output);
  }
  std::string Journal(const std::vector<std::string>& filter) {
    std::vector<std::string> command = {"journalctl", "--no-pager", "-o", "cat"};
    command.insert(command.end(), filter.begin(), filter.end());
    return ns_.Run(command).output;
  }
  std::string ServiceLogText() { return ns_.Run({"cat", kServiceLog}).output; }

  // Copies a host file to `inside` (folders made as needed).
  void InstallFile(const fs::path& host, const std::string& inside, const std::string& mode,
                   const std::string& owner = "root") {
    const fs::path shared = ns_.Share(host, fs::path(inside).filename().string());
    Inside({"install", "-D", "-m", mode, "-o", owner, "-g", owner, shared.string(), inside});
  }
  static std::string ServicePath(const std::string& program) { return std::string(kServiceFolder) + "/" + program; }

  // This build as its install lays it out under kInstallPrefix: the service
  // programs with the signing program beside them, where they look for it,
  // and its libraries and data.
  void InstallTree() {
    const testing::TempFolder destdir;
    std::string said;
    ASSERT_TRUE(app::InstallBuildTree(destdir.path(), kInstallPrefix, &said)) << said;
    for (const auto& entry : fs::recursive_directory_iterator(destdir.path())) {
      if (!entry.is_regular_file()) continue;
      const bool executable = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
      InstallFile(entry.path(), "/" + fs::relative(entry.path(), destdir.path()).string(),
                  executable ? "0755" : "0644");
    }
  }

  // A user who may use the test's X display; the user's uid.
  uid_t AddDesktopUser() {
    Inside({"useradd", "--create-home", "--shell", "/bin/sh", kUser});
    if (const char* xauthority = std::getenv("XAUTHORITY")) {
      InstallFile(xauthority, std::string("/home/") + kUser + "/.Xauthority", "0600", kUser);
    }
    return static_cast<uid_t>(std::stoul(Inside({"id", "-u", kUser})));
  }

  // Opens a PAM login of the test user on seat0 with the test's display; its id.
  std::string OpenSession(BackgroundCommand& session) {
    const std::string helper = ns_.Share(QZ_PAM_SESSION_PATH, "qz_pam_session").string();
    session = ns_.Start({helper, kUser, std::getenv("DISPLAY")});
    const std::string line = session.ReadLine(seconds(20));
    EXPECT_EQ(line.rfind("session ", 0), 0u) << "no login session: " << line << session.ReadLine(milliseconds(500));
    return line.size() > 8 ? line.substr(8) : std::string();
  }

  // Runs `start` and samples the unit until it is active: systemd may call
  // it active only once the service said it is ready (its status "Running"
  // comes with READY=1). The command's output.
  std::string StartWatchingReadiness(const std::vector<std::string>& start, int status) {
    BackgroundCommand command = ns_.Start(start);
    bool active = false;
    int samples = 0;
    WaitUntil(
        [&] {
          ++samples;
          active = ns_.Run({"systemctl", "is-active", kUnit}).output == "active\n";
          // Read after is-active: a status that is not yet "Running" means active before ready.
          if (active) {
            EXPECT_EQ(Property("StatusText"), "Running");
          }
          return active;
        },
        seconds(20));
    EXPECT_TRUE(active) << "never active after " << samples << " samples";
    const std::string output = command.ReadToEnd(seconds(20));
    EXPECT_EQ(command.Stop(), status) << output;
    EXPECT_EQ(Property("Type"), "notify");
    EXPECT_EQ(Property("SubState"), "running");
    return output;
  }

  // Host pid of the unit's process running `exe` (inside path), or -1.
  pid_t UnitProcessRunning(const std::string& exe) {
    for (pid_t pid : ns_.UnitProcesses(kUnit)) {
      std::error_code error;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == exe) return pid;
    }
    return -1;
  }

  std::string SigningProgramStatus() {
    std::string reply;
    ns_.InNetwork([&] { reply = app::Get(kSigningPort, "/QZPenSign/QZGetDeviceStatus"); });
    return reply;
  }

  // Stops the unit with `stop` and checks that the service ended itself and
  // everything it started, in time and without systemd's SIGKILL. The
  // command's output.
  std::string StopAndCheck(const std::vector<std::string>& stop, int status) {
    const auto begin = std::chrono::steady_clock::now();
    const std::string output = Inside(stop, {}, status);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kStopTimeout);
    EXPECT_EQ(Property("ActiveState"), "inactive");
    EXPECT_EQ(Property("Result"), "success");
    EXPECT_TRUE(ns_.UnitProcesses(kUnit).empty());
    const std::string journal = Journal({"-u", kUnit});
    EXPECT_FALSE(Contains(journal, "SIGKILL")) << journal;
    EXPECT_TRUE(Contains(journal, "Stopped QZHTTPServ.service")) << journal;
    return output;
  }

  void RemoveAndCheck(const std::vector<std::string>& remove, int status) {
    EXPECT_TRUE(Contains(Inside(remove, {}, status), "QZHTTPServ removed.\n"));
    EXPECT_FALSE(Succeeds({"test", "-e", kUnitFile}));
    EXPECT_FALSE(Succeeds({"test", "-e", "/etc/systemd/system/multi-user.target.wants/QZHTTPServ.service"}));
    EXPECT_EQ(Property("LoadState"), "not-found");
  }

  NamespaceSystemd ns_;
};

TEST_F(ServicesUnderSystemd, VnServStartsTheProgramInTheConsoleSessionAndEndsItOnStop) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the signing program needs an X display (xvfb-run)";
  ASSERT_NO_FATAL_FAILURE(InstallTree());
  const uid_t uid = AddDesktopUser();
  BackgroundCommand session;
  const std::string session_id = OpenSession(session);
  ASSERT_FALSE(session_id.empty());
  EXPECT_TRUE(WaitUntil(
      [&] { return Trimmed(Inside({"loginctl", "show-session", session_id, "-p", "State", "--value"})) == "active"; },
      seconds(10)));

  // Installing writes the unit for the program's own path, enables and starts it.
  const std::string installed = StartWatchingReadiness({ServicePath("VnServ"), "-install"}, 0);
  EXPECT_TRUE(Contains(installed, "QZHTTPServ installed.\n")) << installed;
  EXPECT_EQ(Inside({"cat", kUnitFile}), ServiceUnitText(ServicePath("VnServ")).value());
  EXPECT_EQ(Trimmed(Inside({"systemctl", "is-enabled", kUnit})), "enabled");

  // The program runs as the session's user, with that user's runtime folder, and serves.
  pid_t program = -1;
  ASSERT_TRUE(WaitUntil([&] { return (program = UnitProcessRunning(kSigningProgram)) > 0; }, seconds(20)))
      << ServiceLogText();
  // Once it serves, its exec is long done: the kernel shows a new program's
  // path a moment before its environment.
  std::string status;
  EXPECT_TRUE(WaitUntil([&] { return !(status = SigningProgramStatus()).empty(); }, seconds(20)));
  EXPECT_FALSE(app::JsonField(status, "msgID").empty()) << status;
  const std::string ids = std::to_string(uid);
  EXPECT_EQ(UidLine(program), "Uid:\t" + ids + "\t" + ids + "\t" + ids + "\t" + ids);
  const std::string runtime = "/run/user/" + ids;
  const auto env = Environment(program);
  EXPECT_NE(std::find(env.begin(), env.end(), "XDG_RUNTIME_DIR=" + runtime), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "XDG_SESSION_ID=" + session_id), env.end());
  EXPECT_EQ(Trimmed(Inside({"stat", "-c", "%U %a", runtime})), std::string(kUser) + " 700");

  const std::string log = ServiceLogText();
  EXPECT_TRUE(Contains(log, "######################ServiceStartenter\r\n")) << log;
  char uid_entry[64];
  std::snprintf(uid_entry, sizeof uid_entry, "WTSQueryUserToken:error is 0x%x\r\n", uid);
  EXPECT_TRUE(Contains(log, uid_entry)) << log;
  const std::string journal = Journal({"-u", kUnit});
  EXPECT_TRUE(Contains(journal, "StartServiceCtrlDispatcher being called.\n")) << journal;
  EXPECT_TRUE(Contains(journal, "Started QZHTTPServ.service")) << journal;
  // The program's lines are its own in the journal, not the service's.
  EXPECT_TRUE(WaitUntil([&] { return Contains(Journal({"-t", "QZTabletSign"}), "QZTabletSign: version "); },
                        seconds(10)))
      << Journal({"-u", kUnit});
  EXPECT_FALSE(Contains(Journal({"-t", "VnServ"}), "QZTabletSign: ")) << Journal({"-t", "VnServ"});

  // The session ends: the service ends the program and finds nobody at the console.
  EXPECT_EQ(session.Stop(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !Alive(program); }, seconds(15))) << ServiceLogText();
  EXPECT_TRUE(WaitUntil([&] { return Contains(ServiceLogText(), "WTSQueryUserToken fail\r\n"); }, seconds(10)));

  // A new session gets the program again.
  const std::string second_id = OpenSession(session);
  ASSERT_FALSE(second_id.empty());
  ASSERT_TRUE(WaitUntil([&] { return (program = UnitProcessRunning(kSigningProgram)) > 0; }, seconds(20)));
  // Right after its exec the program's environment may still read empty.
  std::vector<std::string> second_env;
  EXPECT_TRUE(WaitUntil(
      [&] {
        second_env = Environment(program);
        return std::find(second_env.begin(), second_env.end(), "XDG_SESSION_ID=" + second_id) != second_env.end();
      },
      seconds(10)))
      << ::testing::PrintToString(second_env);

  // systemctl stop: the service ends the program itself, within the stop timeout.
  StopAndCheck({"systemctl", "stop", kUnit}, 0);
  EXPECT_FALSE(Alive(program));
  EXPECT_TRUE(SigningProgramStatus().empty());
  const std::string stopped_log = ServiceLogText();
  for (const char* line : {"~~~~~~~~~~~~~~~~~~~~~~ServiceStop\r\n", "StartService cleanup\r\n",
                           "EnterRunCommonProcessThread quit\r\n", "leave service main %d\nerror is 0x1\r\n"}) {
    EXPECT_TRUE(Contains(stopped_log, line)) << line << " not in\n" << stopped_log;
  }

  // Run by hand outside systemd, it reports the missing service manager to the system log.
  Inside({ServicePath("VnServ")});
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Contains(Journal({"-t", "QZHTTPServ", "-p", "err"}),
                        "QZHTTPServ error: 107\nStartServiceCtrlDispatcher failed.");
      },
      seconds(10)))
      << Journal({"-t", "QZHTTPServ"});

  RemoveAndCheck({ServicePath("VnServ"), "-remove"}, 0);
  session.Stop();
  EXPECT_TRUE(ns_.Shutdown()) << "a process was left in the namespace";
}

TEST_F(ServicesUnderSystemd, StylvoRunsAsItsServiceUserAndCannotStartProgramsForOthers) {
  ASSERT_NO_FATAL_FAILURE(InstallTree());
  // The program to start may also be registered.
  Inside({"install", "-D", "-m", "0644", "/dev/stdin", "/etc/qzhttpserv/app-paths/QZHTTPSetup"},
         std::string(kSigningProgram) + "\n");
  Inside({"useradd", "--system", "--no-create-home", "qzsvc"});
  const std::string service_uid = Trimmed(Inside({"id", "-u", "qzsvc"}));

  // -i writes and enables the unit for the service user; it does not start it.
  EXPECT_TRUE(Contains(Stylvo({"-i", "-l", "qzsvc"}), "QZHTTPServ installed.\n"));
  EXPECT_EQ(Inside({"cat", kUnitFile}), ServiceUnitText(ServicePath("Stylvo"), "qzsvc").value());
  EXPECT_EQ(Trimmed(Inside({"systemctl", "is-enabled", kUnit})), "enabled");
  EXPECT_EQ(Property("ActiveState"), "inactive");
  EXPECT_TRUE(WaitUntil([&] { return Contains(Journal({"-t", "QZHTTPServ"}), "Service installed"); }, seconds(10)));

  // -s starts it and waits for it to report running.
  const std::string started = StartWatchingReadiness({ServicePath("Stylvo"), "-s"}, 1);
  EXPECT_TRUE(Contains(started, "Starting up QZHTTPServ.")) << started;
  EXPECT_TRUE(Contains(started, "\nQZHTTPServ started.\n")) << started;
  const pid_t service = UnitProcessRunning(ServicePath("Stylvo"));
  ASSERT_GT(service, 0);
  EXPECT_EQ(UidLine(service), "Uid:\t" + service_uid + "\t" + service_uid + "\t" + service_uid + "\t" + service_uid);
  EXPECT_EQ(Trimmed(Inside({"stat", "-c", "%U", "/var/log/qzhttpserv"})), "qzsvc");

  // The real login manager's answers: nobody at the console, then a user whom
  // the service user cannot start programs for.
  EXPECT_TRUE(WaitUntil([&] { return Contains(ServiceLogText(), "WTSQueryUserToken fail\r\n"); }, seconds(10)))
      << ServiceLogText();
  if (std::getenv("DISPLAY") != nullptr) {
    AddDesktopUser();
    BackgroundCommand session;
    ASSERT_FALSE(OpenSession(session).empty());
    EXPECT_TRUE(WaitUntil([&] { return Contains(ServiceLogText(), "DuplicateTokenEx failerror is 0x1\r\n"); },
                          seconds(10)))
        << ServiceLogText();
    EXPECT_EQ(UnitProcessRunning(kSigningProgram), -1);
  }

  // -e stops it (systemctl stop underneath), -u removes it.
  EXPECT_TRUE(Contains(StopAndCheck({ServicePath("Stylvo"), "-e"}, 1), "\nQZHTTPServ stopped.\n"));
  EXPECT_TRUE(Contains(ServiceLogText(), "EnterRunCommonProcessThread quit\r\n"));
  RemoveAndCheck({ServicePath("Stylvo"), "-u"}, 1);
  EXPECT_TRUE(ns_.Shutdown()) << "a process was left in the namespace";
}

}  // namespace
}  // namespace qz::services::e2e
