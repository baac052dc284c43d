/*
 * Checks that a named lock has one holder at a time, within a process and between processes. The
 * fixture points XDG_RUNTIME_DIR at a temporary folder, where the lock file appears under the
 * lock's name. The status separates a lock held by another, which is worth waiting for, from other
 * failures, which are not. Waiting is tested on a manual clock that records the sleeps, and
 * contention between processes with a forked child.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/scoped_env.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
 protected:
  InstanceLockTest() { env_.Set("XDG_RUNTIME_DIR", temp_.path().string()); }

  // Declared before env_, so the folder exists when the constructor names it and is destroyed only
  // after env_.
  testing::TempFolder temp_;
  testing::ScopedEnv env_;
};

TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstIsReleased) {
  std::string error;
  // Starts at a value the call has to change, so a status that was never written cannot pass.
  LockStatus status = LockStatus::kFailed;
  auto first = InstanceLock::TryAcquire("QZTabletSign", &error, &status);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(status, LockStatus::kAcquired);

  struct stat st {};
  ASSERT_EQ(stat((temp_.path() / "QZTabletSign.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The holder is this very process. A lock that the kernel grants per process, such as a plain
  // fcntl record lock, would let the second attempt through.
  EXPECT_EQ(InstanceLock::TryAcquire("QZTabletSign", &error, &status), nullptr);
  EXPECT_EQ(status, LockStatus::kHeldByAnother);
  EXPECT_FALSE(error.empty());

  auto other_name = InstanceLock::TryAcquire("OtherProgram", nullptr);
  EXPECT_NE(other_name, nullptr) << "locks of different names are independent";

  // Destroying the object releases the lock. The one taken next is a temporary and is dropped
  // again at the end of its statement.
  first.reset();
  EXPECT_NE(InstanceLock::TryAcquire("QZTabletSign", nullptr, &status), nullptr);
  EXPECT_EQ(status, LockStatus::kAcquired);
}

TEST_F(InstanceLockTest, FailsWithoutUsableRuntimeDirOrName) {
  LockStatus status = LockStatus::kAcquired;
  std::string error;
  // None of these is a plain file name inside the folder. The last one gives its length, 3,
  // because a string_view made from the literal alone would end at the NUL and hold just "a".
  for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                std::string_view("../escape"), std::string_view("a/b"), std::string_view("a\0b", 3)}) {
    error.clear();
    EXPECT_EQ(InstanceLock::TryAcquire(name, &error, &status), nullptr);
    EXPECT_EQ(status, LockStatus::kFailed);
    EXPECT_FALSE(error.empty());
  }
  // With the variable unset or relative the attempt fails; no other folder is used in its place.
  for (const std::optional<std::string>& runtime_dir :
       {std::optional<std::string>(), std::optional<std::string>("relative/run")}) {
    env_.Set("XDG_RUNTIME_DIR", runtime_dir);
    EXPECT_EQ(InstanceLock::TryAcquire("QZTabletSign", nullptr, &status), nullptr);
    EXPECT_EQ(status, LockStatus::kFailed);
  }
  env_.Set("XDG_RUNTIME_DIR", (temp_.path() / "missing").string());
  EXPECT_EQ(InstanceLock::TryAcquire("QZTabletSign", nullptr, &status), nullptr);
  EXPECT_EQ(status, LockStatus::kFailed);
}

TEST_F(InstanceLockTest, RefusesSymlinkInPlaceOfLockFile) {
  fs::create_symlink(temp_.path() / "target", temp_.path() / "QZTabletSign.lock");
  LockStatus status = LockStatus::kAcquired;
  EXPECT_EQ(InstanceLock::TryAcquire("QZTabletSign", nullptr, &status), nullptr);
  EXPECT_EQ(status, LockStatus::kFailed);
  // The link dangles, so an open that followed it and created the file would have made the target.
  EXPECT_FALSE(fs::exists(temp_.path() / "target"));
}

// A child process takes the lock and holds it until told to exit.
class LockHoldingChild {
 public:
  // Returns once the child holds the lock (or has failed to take it).
  explicit LockHoldingChild(const char* name) {
    // The child sends one byte through `ready` once its attempt is over. Nothing is ever written
    // to `release`: closing its write end is the signal to exit.
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // Without this the child would keep a write end of the pipe it reads from, and its read
      // would never see the end.
      close(release[1]);
      auto lock = InstanceLock::TryAcquire(name, nullptr);
      const char held = lock != nullptr ? 'y' : 'n';
      if (write(ready[1], &held, 1) != 1) _exit(2);
      char ignored;
      while (read(release[0], &ignored, 1) > 0) {
      }
      // _exit runs no destructors and none of the exit handlers inherited through fork; the lock
      // goes as the process ends.
      _exit(0);
    }
    // Closed before the read below: if the child dies without writing, no write end is left, read
    // returns 0 and holding_ stays false.
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char held = 'n';
    holding_ = read(ready[0], &held, 1) == 1 && held == 'y';
    close(ready[0]);
  }
  // Does not wait for the child, so a test that needs its exit status calls Reap itself.
  ~LockHoldingChild() { Release(); }

  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }

  // Tells the child to exit (which drops its lock) without waiting for it.
  void Release() {
    // The child's read returns 0 and its loop ends. Setting -1 afterwards keeps a second call,
    // such as the destructor's, from closing a descriptor number that may have been reused.
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
  }

  // Call Release first: until then the child waits on the pipe and waitpid would block. True only
  // for a normal exit with status 0.
  bool Reap() {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool holding_ = false;
};

TEST_F(InstanceLockTest, LockHeldByAnotherProcessIsRefusedUntilItExits) {
  LockHoldingChild child("QZTabletSign");
  ASSERT_TRUE(child.holding());
  LockStatus status = LockStatus::kFailed;
  EXPECT_EQ(InstanceLock::TryAcquire("QZTabletSign", nullptr, &status), nullptr);
  EXPECT_EQ(status, LockStatus::kHeldByAnother);

  child.Release();
  // Release does not wait, so the child may still hold the lock at this point; polling covers the
  // gap.
  auto lock = InstanceLock::AcquireWithTimeout("QZTabletSign", 10000, nullptr, &status);
  EXPECT_NE(lock, nullptr);
  EXPECT_EQ(status, LockStatus::kAcquired);
  EXPECT_TRUE(child.Reap());
}

// The kernel's lock table names the holder; a free lock is held by nobody
// the table can name, and without a lock file there is nothing to ask.
TEST_F(InstanceLockTest, HolderIsTheProcessTheLockTableNames) {
  EXPECT_EQ(InstanceLock::Holder("QZTabletSign"), std::nullopt);
  LockHoldingChild child("QZTabletSign");
  ASSERT_TRUE(child.holding());
  EXPECT_EQ(InstanceLock::Holder("QZTabletSign"), child.pid());
  child.Release();
  EXPECT_TRUE(child.Reap());
  // The lock file outlives its holder, so the answer is now 0 and not nullopt.
  EXPECT_EQ(InstanceLock::Holder("QZTabletSign"), 0);
}

// Sleeps on a manual clock and drops `holder` during the given sleep.
class ReleasingSleeper : public base::Sleeper {
 public:
  ReleasingSleeper(base::ManualClock* clock, std::unique_ptr<InstanceLock>* holder, int release_on)
      : sleeper_(clock), holder_(holder), release_on_(release_on) {}

  // The sleep is recorded before the count is compared, so a release_on_ of 3 drops the lock
  // within the third sleep.
  void SleepMs(int64_t ms) override {
    sleeper_.SleepMs(ms);
    if (static_cast<int>(sleeper_.sleeps().size()) == release_on_) holder_->reset();
  }
  std::vector<int64_t> sleeps() const { return sleeper_.sleeps(); }

 private:
  base::ManualSleeper sleeper_;
  std::unique_ptr<InstanceLock>* holder_;
  int release_on_;
};

TEST_F(InstanceLockTest, AcquireWithTimeoutPollsUntilReleased) {
  auto holder = InstanceLock::TryAcquire("QZTabletSign", nullptr);
  ASSERT_NE(holder, nullptr);
  base::ManualClock clock;
  ReleasingSleeper sleeper(&clock, &holder, 3);
  LockStatus status = LockStatus::kFailed;
  auto lock = InstanceLock::AcquireWithTimeout("QZTabletSign", 30000, clock, sleeper, nullptr, &status);
  EXPECT_NE(lock, nullptr);
  EXPECT_EQ(status, LockStatus::kAcquired);
  // The attempts at 0, 20 and 40 ms fail, and the one at 60 ms, after the release, succeeds.
  EXPECT_EQ(sleeper.sleeps(), (std::vector<int64_t>{20, 20, 20}));
}

TEST_F(InstanceLockTest, AcquireWithTimeoutGivesUpAfterTheTimeout) {
  auto holder = InstanceLock::TryAcquire("QZTabletSign", nullptr);
  ASSERT_NE(holder, nullptr);
  base::ManualClock clock;
  base::ManualSleeper sleeper(&clock);
  LockStatus status = LockStatus::kFailed;
  EXPECT_EQ(InstanceLock::AcquireWithTimeout("QZTabletSign", 50, clock, sleeper, nullptr, &status), nullptr);
  EXPECT_EQ(status, LockStatus::kHeldByAnother);
  // After two sleeps 10 of the 50 ms are left, so the last sleep is shortened to end at the
  // timeout.
  EXPECT_EQ(sleeper.sleeps(), (std::vector<int64_t>{20, 20, 10}));
}

TEST_F(InstanceLockTest, AcquireWithTimeoutDoesNotRetryOtherFailures) {
  base::ManualClock clock;
  base::ManualSleeper sleeper(&clock);
  LockStatus status = LockStatus::kAcquired;
  EXPECT_EQ(InstanceLock::AcquireWithTimeout("bad/name", 50, clock, sleeper, nullptr, &status), nullptr);
  EXPECT_EQ(status, LockStatus::kFailed);
  EXPECT_TRUE(sleeper.sleeps().empty());
}

}  // namespace
}  // namespace qz::platform
