#include "signing/app/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "signing/common/app_log.h"
#include "testing/scoped_env.h"

namespace qz::app {
namespace {

namespace fs = std::filesystem;
using Outcome = TakeOver::Outcome;
// How long a signalled child may take to end before the test says it was not ended.
constexpr std::chrono::seconds kEndBound{2};

// An older instance: a child of this test (so the same executable and user)
// that takes the instance lock, says so, then does `after`.
class OlderInstance {
 public:
  explicit OlderInstance(const std::function<void()>& after) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      auto lock = platform::InstanceLock::TryAcquire(kInstanceName, nullptr);
      const char held = lock ? 'y' : 'n';
      if (write(ready[1], &held, 1) != 1) _exit(2);
      after();
      _exit(0);
    }
    close(ready[1]);
    char held = 'n';
    holding_ = read(ready[0], &held, 1) == 1 && held == 'y';
    close(ready[0]);
  }
  ~OlderInstance() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      Reap();
    }
  }

  pid_t pid() const { return pid_; }
  bool holding() const { return holding_; }
  // The child's wait status, once it has ended.
  int Reap(int options = 0) {
    int status = -1;
    if (waitpid(pid_, &status, options) == pid_ && !WIFSTOPPED(status)) status_ = status;
    return status;
  }
  // Its wait status once it has ended within `bound`, else -1 (and the
  // destructor kills and reaps it): a child that was never ended fails the
  // test instead of holding it in waitpid.
  int ReapWithin(std::chrono::milliseconds bound) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    do {
      if (const int status = Reap(WNOHANG); status >= 0) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < give_up);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
  int status_ = -1;
};

// Sleeps on the manual clock; at the first sleep, waits for `on_first`.
class StepSleeper : public base::Sleeper {
 public:
  explicit StepSleeper(base::ManualClock* clock, std::function<void()> on_first = {})
      : sleeper_(clock), on_first_(std::move(on_first)) {}
  void SleepMs(int64_t ms) override {
    if (sleeper_.sleeps().empty() && on_first_) on_first_();
    sleeper_.SleepMs(ms);
  }
  int64_t slept() const {
    const auto sleeps = sleeper_.sleeps();
    return std::accumulate(sleeps.begin(), sleeps.end(), int64_t{0});
  }

 private:
  base::ManualSleeper sleeper_;
  std::function<void()> on_first_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    env_.Set("XDG_RUNTIME_DIR", temp_.path().string());
    env_.Set("XDG_STATE_HOME", (temp_.path() / "state").string());
  }
  fs::path PidFile() const { return temp_.path() / "QZTabletSign.pid"; }
  std::string AppLog() const {
    const auto path = signing::AppLogPath();
    const auto bytes = path ? platform::ReadBoundedFile(*path, 1 << 20) : std::nullopt;
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  testing::TempFolder temp_;
  testing::ScopedEnv env_;
  base::ManualClock clock_;
};

// An older instance that ends on SIGTERM is given the time to end and is
// not killed.
TEST_F(SingleInstanceTest, AnOlderInstanceEndsOnSigterm) {
  OlderInstance older([] { pause(); });
  ASSERT_TRUE(older.holding());
  int status = -1;
  StepSleeper sleeper(&clock_, [&] { status = older.ReapWithin(kEndBound); });
  const TakeOver taken = TakeOverRunningInstance(clock_, sleeper);
  EXPECT_EQ(taken.outcome, Outcome::kHeld) << taken.error;
  EXPECT_NE(taken.lock, nullptr);
  if (status < 0) status = older.ReapWithin(kEndBound);  // it ended before the first look at the lock
  EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  EXPECT_LE(sleeper.slept(), platform::InstanceLock::kPollMs);
}

// A stopped instance (a debugger, SIGSTOP) cannot end on SIGTERM: after the
// grace it is killed and the new one holds the lock. The pid file, a FIFO
// planted in its place, neither names the holder nor holds the start.
TEST_F(SingleInstanceTest, AStoppedInstanceIsKilledAfterTheGrace) {
  ASSERT_EQ(mkfifo(PidFile().c_str(), 0600), 0);
  OlderInstance older([] {
    raise(SIGSTOP);
    pause();
  });
  ASSERT_TRUE(older.holding());
  ASSERT_TRUE(WIFSTOPPED(older.Reap(WUNTRACED)));
  EXPECT_EQ(platform::InstanceLock::Holder(kInstanceName), older.pid());

  StepSleeper sleeper(&clock_);
  const TakeOver taken = TakeOverRunningInstance(clock_, sleeper);
  EXPECT_EQ(taken.outcome, Outcome::kHeld) << taken.error;
  const int status = older.ReapWithin(kEndBound);
  EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "wait status " << status << " (-1: still stopped)";
  EXPECT_EQ(sleeper.slept(), kTakeOverGraceMs);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(PidFile())));
  EXPECT_EQ(platform::InstanceLock::Holder(kInstanceName), getpid());
}

// Two starts beside one stopped instance: while this one waits out the
// grace, the older instance ends and the other start takes the lock. This
// one kills nobody (its SIGKILL would have gone to the older instance's pid,
// free for reuse) and says what happened; the other start runs on.
TEST_F(SingleInstanceTest, WhenAnotherStartTookTheLockFirstNobodyIsKilledAndTheStartSaysSo) {
  OlderInstance older([] {
    raise(SIGSTOP);
    pause();
  });
  ASSERT_TRUE(older.holding());
  ASSERT_TRUE(WIFSTOPPED(older.Reap(WUNTRACED)));
  std::unique_ptr<OlderInstance> sibling;
  StepSleeper sleeper(&clock_, [&] {
    kill(older.pid(), SIGKILL);
    older.ReapWithin(kEndBound);
    sibling = std::make_unique<OlderInstance>([] { pause(); });
  });
  const TakeOver taken = TakeOverRunningInstance(clock_, sleeper);
  ASSERT_NE(sibling, nullptr);
  ASSERT_TRUE(sibling->holding());

  EXPECT_EQ(taken.outcome, Outcome::kNotTakenOver);
  const std::string said = "the older instance (process " + std::to_string(older.pid()) +
                           ") ended, but another start (process " + std::to_string(sibling->pid()) +
                           ") took the instance lock first";
  EXPECT_EQ(taken.error, said);
  EXPECT_EQ(sibling->ReapWithin(std::chrono::milliseconds(0)), -1) << "the other start was signalled";
  EXPECT_EQ(platform::InstanceLock::Holder(kInstanceName), sibling->pid());
  const std::string log = AppLog();
  EXPECT_NE(log.find("single instance: " + said), std::string::npos) << log;
  EXPECT_EQ(log.find("killed"), std::string::npos) << log;
}

// What a start in a pid namespace of its own reports of the older instance
// that holds the lock outside it: a first line "skip: <why>" where the
// namespace cannot be made here, else the outcome and the error.
std::string TakeOverFromAPidNamespace(bool own_proc) {
  int out[2];
  if (pipe(out) != 0) return "skip: no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    auto say = [&](const std::string& text) {
      if (write(out[1], text.data(), text.size()) < 0) _exit(3);
    };
    if (unshare(CLONE_NEWPID | (own_proc ? CLONE_NEWNS : 0)) != 0) {
      say(std::string("skip: unshare: ") + std::strerror(errno));
      _exit(0);
    }
    // Mounts made below stay in this namespace, never reaching the test's.
    if (own_proc && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      say(std::string("skip: private mounts: ") + std::strerror(errno));
      _exit(0);
    }
    const pid_t first = fork();  // the namespace's first process
    if (first == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (own_proc && mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        say(std::string("skip: mount /proc: ") + std::strerror(errno));
        _exit(0);
      }
      base::ManualClock clock;
      base::ManualSleeper sleeper(&clock);
      const TakeOver taken = TakeOverRunningInstance(clock, sleeper);
      say(std::to_string(static_cast<int>(taken.outcome)) + " " + taken.error);
      _exit(0);
    }
    int status = 0;
    waitpid(first, &status, 0);
    _exit(0);
  }
  close(out[1]);
  std::string said;
  pollfd entry{out[0], POLLIN, 0};
  char buffer[512];
  while (poll(&entry, 1, 10'000) > 0) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  kill(child, SIGKILL);  // ended by now, unless it hung; its first process goes with it
  waitpid(child, nullptr, 0);
  return said;
}

// Seen from another pid namespace, the lock table names no holder the start
// may signal: through the namespace's own /proc it leaves the holder out, and
// through the outer /proc it names it by a pid of the outer namespace. The
// start trusts no pid file either, leaves the holder alone and says it could
// not be identified.
TEST_F(SingleInstanceTest, AHolderInAnotherPidNamespaceIsLeftAloneAsUnidentified) {
  OlderInstance older([] { pause(); });
  ASSERT_TRUE(older.holding());
  std::ofstream(PidFile()) << older.pid() << "\n";  // as an instance records itself: a number of its namespace
  std::vector<std::string> skipped;
  for (const bool own_proc : {false, true}) {
    SCOPED_TRACE(own_proc ? "the namespace's own /proc" : "the outer /proc");
    const std::string said = TakeOverFromAPidNamespace(own_proc);
    if (said.starts_with("skip:")) {
      skipped.push_back(said);
      continue;
    }
    EXPECT_EQ(said, std::to_string(static_cast<int>(Outcome::kNotTakenOver)) +
                        " the instance lock is held by a process in another pid namespace, which could not be identified");
    EXPECT_EQ(older.ReapWithin(std::chrono::milliseconds(0)), -1) << "the holder was signalled";
  }
  if (skipped.size() == 2) GTEST_SKIP() << "no pid namespace of our own here: " << skipped[0] << "; " << skipped[1];
  for (const std::string& reason : skipped) std::printf("not checked: %s\n", reason.c_str());
}

// A lock held by another program is never ended: the start gives up with a
// reason instead of running beside it.
TEST_F(SingleInstanceTest, ALockHeldByAnotherProgramIsLeftAndTheStartGivesUp) {
  const fs::path lock_file = temp_.path() / "QZTabletSign.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t other = fork();
  if (other == 0) {
    const int fd = open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
    const char held = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(2);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(3);
  }
  close(ready[1]);
  char held = 'n';
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  ASSERT_EQ(held, 'y');
  // The recorded pid, written by nobody we trust, does not make it ours.
  std::ofstream(PidFile()) << other << "\n";

  StepSleeper sleeper(&clock_);
  const TakeOver taken = TakeOverRunningInstance(clock_, sleeper);
  EXPECT_EQ(taken.outcome, Outcome::kNotTakenOver);
  EXPECT_EQ(taken.lock, nullptr);
  EXPECT_NE(taken.error.find("not this program"), std::string::npos) << taken.error;
  EXPECT_EQ(sleeper.slept(), kTakeOverGraceMs);
  EXPECT_EQ(kill(other, 0), 0) << "the other program still runs";
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderThereIsNoLockToHold) {
  env_.Set("XDG_RUNTIME_DIR", std::nullopt);
  StepSleeper sleeper(&clock_);
  const TakeOver taken = TakeOverRunningInstance(clock_, sleeper);
  EXPECT_EQ(taken.outcome, Outcome::kNoLock);
  EXPECT_FALSE(taken.error.empty());
}

}  // namespace
}  // namespace qz::app
