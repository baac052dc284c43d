/*
 * Checks how processes are listed from a folder laid out like /proc, and how they are signalled.
 * Parsing runs on a fake tree of status files and exe links, where malformed entries can be
 * staged, and listing is also tried on the real /proc. Signals go to children forked for the test,
 * which are reaped before any check that relies on their being gone.
 */
#include "platform/process_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "testing/scoped_env.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Field;

class FakeProcTest : public ::testing::Test {
 protected:
  // Adds <root>/<entry>/ with a status file holding `status` (if given) and an
  // exe symlink to `exe` (if given).
  void AddEntry(const std::string& entry, const char* status, const char* exe) {
    const fs::path dir = temp_.path() / entry;
    fs::create_directories(dir);
    if (status != nullptr) std::ofstream(dir / "status") << status;
    // The link may dangle: creating it does not need the program to exist.
    if (exe != nullptr) fs::create_symlink(exe, dir / "exe");
  }

  std::vector<ProcessInfo> List() {
    std::vector<ProcessInfo> processes = ListProcesses(temp_.path());
    // A folder is read in no fixed order; sorting by pid lets the tests address entries by index.
    std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return processes;
  }

  testing::TempFolder temp_;
};

TEST_F(FakeProcTest, ReadsPidRealUidAndExecutable) {
  // The Uid line holds the real, effective, saved and file-system ids in that order. With 1000
  // followed by zeros, only a reader that takes the first gets 1000.
  AddEntry("120",
           "Name:\tsigner\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n",
           "/opt/qz/bin/QZTabletSign");
  // Linux adds " (deleted)" to the link once the program's file is gone, as after an upgrade; the
  // suffix is dropped so the path still matches. This Uid line is also split by spaces instead of
  // tabs.
  AddEntry("7", "Name:\tupgraded\nUid:\t1001 1001 1001 1001\n", "/opt/qz/bin/QZTabletSign (deleted)");
  // An entry without an exe link is still listed, with an empty path.
  AddEntry("2", "Name:\tkthreadd\nUid:\t0\t0\t0\t0\n", nullptr);

  const auto processes = List();
  ASSERT_EQ(processes.size(), 3u);
  EXPECT_EQ(processes[0].pid, 2);
  EXPECT_EQ(processes[0].uid, 0u);
  EXPECT_EQ(processes[0].exe, fs::path());
  EXPECT_EQ(processes[1].pid, 7);
  EXPECT_EQ(processes[1].uid, 1001u);
  EXPECT_EQ(processes[1].exe, fs::path("/opt/qz/bin/QZTabletSign"));
  EXPECT_EQ(processes[2].pid, 120);
  EXPECT_EQ(processes[2].uid, 1000u);
  EXPECT_EQ(processes[2].exe, fs::path("/opt/qz/bin/QZTabletSign"));
}

TEST_F(FakeProcTest, SkipsEntriesThatAreNotReadableProcesses) {
  AddEntry("self", "Uid:\t0\t0\t0\t0\n", "/bin/sh");
  AddEntry("12ab", "Uid:\t0\t0\t0\t0\n", "/bin/sh");
  AddEntry("0", "Uid:\t0\t0\t0\t0\n", "/bin/sh");
  // Too large for a pid, so it has to be refused rather than wrapped to some other number.
  AddEntry("99999999999999999999", "Uid:\t0\t0\t0\t0\n", "/bin/sh");
  AddEntry("30", nullptr, "/bin/sh");                         // vanished before its status was read
  AddEntry("31", "Name:\tx\n", "/bin/sh");                    // no Uid line
  AddEntry("32", "Uid:\t-1\t0\t0\t0\n", "/bin/sh");           // malformed uid
  AddEntry("33", "Uid:\n", "/bin/sh");                        // empty Uid line
  AddEntry("40", "Uid:\t500\t500\t500\t500\n", "/bin/true");  // the one real entry
  std::ofstream(temp_.path() / "41") << "a file, not a folder";

  const auto processes = List();
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes[0].pid, 40);
  EXPECT_EQ(processes[0].uid, 500u);
}

TEST(ProcessTableTest, MissingRootGivesEmptyList) {
  EXPECT_TRUE(ListProcesses("/nonexistent/proc").empty());
}

TEST(ProcessTableTest, ListsThisProcessFromTheRealProc) {
  const fs::path own_exe = fs::read_symlink("/proc/self/exe");
  EXPECT_THAT(ListProcesses(), Contains(AllOf(Field(&ProcessInfo::pid, getpid()), Field(&ProcessInfo::uid, getuid()),
                                              Field(&ProcessInfo::exe, own_exe))));
}

TEST(ProcessTableTest, TerminateSendsSigterm) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    while (true) pause();
  }
  EXPECT_TRUE(TerminateProcess(child));
  int status = 0;
  // An ended child keeps its pid, and still accepts signals, until it is waited for. The last
  // check therefore has to come after this.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(TerminateProcess(child)) << "the reaped child is gone";
}

// A handle names its process for good: once that has ended and been reaped,
// its pid free for another, nothing sent through the handle reaches anyone.
TEST(ProcessTableTest, AHandleSignalsItsOwnProcessOnly) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    while (true) pause();
  }
  ProcessHandle handle(child);
  ASSERT_TRUE(handle.valid()) << handle.error();
  EXPECT_FALSE(handle.Ended());
  EXPECT_TRUE(handle.Kill());
  // The child has not been reaped yet, so WaitEnd must count a process as ended without waitpid
  // having collected it.
  EXPECT_TRUE(handle.WaitEnd(10'000));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Cleared so that the ESRCH below can only come from Terminate.
  errno = 0;
  EXPECT_FALSE(handle.Terminate());
  EXPECT_EQ(errno, ESRCH);
  // To kill(), 0 means the caller's own group and -1 every process it may signal, so neither may
  // become a handle.
  for (const pid_t group : {0, -1}) EXPECT_FALSE(ProcessHandle(group).valid()) << group;
}

// Run in a child alone in its own process group, so that a regression signals
// nobody else.
TEST(ProcessTableTest, RefusesPidsThatNameProcessGroups) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child now leads a group of its own, so both calls below could reach only itself. A
    // signal sent by mistake would either end the child or make it exit with 1, and the parent's
    // check fails in both cases.
    setpgid(0, 0);
    const bool sent = TerminateProcess(0) || TerminateProcess(-getpgrp());
    _exit(sent ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace qz::platform
