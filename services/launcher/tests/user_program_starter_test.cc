/*
 * Starts real child programs through UserProgramStarter and checks, from what /proc shows, which
 * user, environment, session and standard files they got. The fixture builds the target user's
 * runtime folder under a temporary root, since Start does not get as far as forking without one.
 * The first test follows one child from start through kill to reaping; the second makes steps of
 * Start fail and checks what is reported.
 */
#include "services/launcher/user_program_starter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// Reads until end of file, because /proc files report a size of zero. A file that cannot be opened
// gives an empty string.
std::string ReadProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The environment of `pid`, once it has exec'd the program `exe`.
std::vector<std::string> EnvironmentAfterExec(pid_t pid, const std::filesystem::path& exe) {
  for (int i = 0; i < 500; ++i) {
    std::error_code error;
    // Until the exec, this link names the test binary and environ holds the test's own variables,
    // so an earlier read would check the wrong environment. A failed lookup gives an empty path
    // and so another try.
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == exe) {
      const std::string raw = ReadProcFile(pid, "environ");
      std::vector<std::string> entries;
      for (size_t start = 0; start < raw.size();) {
        const size_t end = raw.find('\0', start);
        entries.push_back(raw.substr(start, end - start));
        start = end + 1;
      }
      return entries;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// Root starts the child as "nobody"; anyone else starts it as themselves.
class UserProgramStarterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_uid_ = ::geteuid() == 0 ? 65534 : ::geteuid();
    const auto runtime = run_user_.path() / std::to_string(target_uid_);
    std::filesystem::create_directory(runtime);
    // ProbeSessionFiles requires the folder to belong to the target user, but root created it when
    // the tests run as root. A group of -1 leaves the group unchanged.
    ASSERT_EQ(::chown(runtime.c_str(), target_uid_, static_cast<gid_t>(-1)), 0);
    ::chmod(runtime.c_str(), 0700);
  }

  TempFolder run_user_;
  uid_t target_uid_ = 0;
};

TEST_F(UserProgramStarterTest, StartsTheProgramAsTheSessionUserWithAFreshEnvironment) {
  ::setenv("QZ_SERVICE_SECRET", "root-only", 1);
  UserProgramStarter starter(::geteuid(), run_user_.path());
  const ConsoleSession session{"c7", target_uid_, "x11", ":5"};
  const StartOutcome outcome = starter.Start(QZ_LAUNCHER_TEST_CHILD, session);
  ::unsetenv("QZ_SERVICE_SECRET");
  ASSERT_EQ(outcome.step, StartOutcome::Step::kStarted) << outcome.error;

  const auto env = EnvironmentAfterExec(outcome.pid, std::filesystem::canonical(QZ_LAUNCHER_TEST_CHILD));
  EXPECT_THAT(env, Contains("DISPLAY=:5"));
  EXPECT_THAT(env, Contains("XDG_SESSION_ID=c7"));
  EXPECT_THAT(env, Contains("XDG_RUNTIME_DIR=" + (run_user_.path() / std::to_string(target_uid_)).string()));
  EXPECT_THAT(env, Not(Contains(StartsWith("QZ_SERVICE_SECRET="))));
  const std::string status = ReadProcFile(outcome.pid, "status");
  const std::string ids = std::to_string(target_uid_);
  // The four numbers are the real, effective, saved and filesystem user IDs. A saved ID of root
  // would let the program become root again.
  EXPECT_NE(status.find("Uid:\t" + ids + "\t" + ids + "\t" + ids + "\t" + ids + "\n"), std::string::npos) << status;
  EXPECT_EQ(::getsid(outcome.pid), outcome.pid);  // a session of its own
  // No input; its output and errors go to a journal stream of its own (a
  // socket) or, without a journal, to /dev/null: never where the service's go.
  const auto fd_target = [&](int fd) {
    std::error_code error;
    const std::string link = "/proc/" + std::to_string(outcome.pid) + "/fd/" + std::to_string(fd);
    return std::filesystem::read_symlink(link, error).string();
  };
  EXPECT_EQ(fd_target(0), "/dev/null");
  for (int fd : {1, 2}) {
    const std::string target = fd_target(fd);
    EXPECT_TRUE(target == "/dev/null" || target.starts_with("socket:")) << fd << " -> " << target;
  }

  EXPECT_EQ(starter.WaitMs(outcome.pid, 0), std::nullopt);  // still running
  starter.Kill(outcome.pid);
  // SIGKILL is 9, so the expected status is 137. This call also reaps the child.
  EXPECT_EQ(starter.WaitMs(outcome.pid, 10000), 128 + SIGKILL);  // returns as soon as it has ended
}

TEST_F(UserProgramStarterTest, ReportsWhichStepFailed) {
  TempFolder programs;
  const auto garbage = programs.WriteFile("not-a-program", "neither ELF nor script", 0755);
  const auto writable = programs.WriteFile("shared/QZTabletSign", "", 0755);
  ::chmod(writable.parent_path().c_str(), 0777);
  UserProgramStarter starter(::geteuid(), run_user_.path());
  const ConsoleSession session{"c7", target_uid_, "tty", ""};
  struct Case {
    const char* what;
    std::filesystem::path program;
    ConsoleSession session;
    StartOutcome::Step step;
    int error;
  };
  // The first program fails only in execve, so its errno has to come back from the child. The
  // second is refused before the fork for its folder's mode 0777, though the file itself is 0755.
  // For the third, LookUpAccount turns a lookup that finds nothing into ENOENT.
  const Case cases[] = {
      {"exec fails in the child", garbage, session, StartOutcome::Step::kStart, ENOEXEC},
      {"program in a folder others may write", writable, session, StartOutcome::Step::kStart, EACCES},
      {"user without an account", QZ_LAUNCHER_TEST_CHILD, {"c7", 4000000, "tty", ""}, StartOutcome::Step::kAccount,
       ENOENT},
  };
  for (const auto& c : cases) {
    const StartOutcome outcome = starter.Start(c.program, c.session);
    EXPECT_EQ(outcome.step, c.step) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
  }

  ::chmod((run_user_.path() / std::to_string(target_uid_)).c_str(), 0755);
  // Mode 0755 opens the runtime folder to others, so ProbeSessionFiles returns nullopt. This must
  // follow the loop: Start probes the environment before it checks the program, so the kStart
  // cases need the folder still private.
  EXPECT_EQ(starter.Start(QZ_LAUNCHER_TEST_CHILD, session).step, StartOutcome::Step::kEnvironment);
}

}  // namespace
}  // namespace qz::services
