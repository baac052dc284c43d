// Test doubles for the service programs: console sessions the test switches,
// a desktop whose started programs run until they are terminated (or, when
// they ignore that, killed), a sleeper that can hold a launcher with nothing
// to do, and a status reporter that records the states. No wait of theirs
// lasts for ever: one that would (the code under test never ends a program,
// or never lets a held sleep go) fails the test with a message and lets the
// waiter go, so that a fault shows as a failure, not as a hang.
#ifndef QZ_SERVICES_LAUNCHER_TESTS_FAKE_DESKTOP_H_
#define QZ_SERVICES_LAUNCHER_TESTS_FAKE_DESKTOP_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "services/launcher/console_session.h"
#include "services/launcher/program_starter.h"
#include "services/launcher/running_programs.h"
#include "services/launcher/service_status.h"

namespace qz::services {

// How long a fake waits, in real time, for the test or the code under test to
// act before it fails the test.
inline constexpr auto kFakePatience = std::chrono::seconds(5);
// How long, on the launcher's clock, a program that ignores the request to
// end may still be waited for: well past the launcher's kill after kEndGraceMs.
inline constexpr int64_t kNeverKilledMs = 60000;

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

// Started programs run until they are terminated; Wait blocks until then and
// answers `exit_status`. With `ignores_end_requests` set a program goes on
// after Terminate until it is killed; the timed waits for it then move
// `clock` on by their whole time. The programs are listed with `exe`, in a
// login session or not as `in_user_session` says. A wait that would never
// end fails the test and ends the program: a blocking Wait for a program
// that ignored the request to end, a timed wait for one asked more than
// kNeverKilledMs ago, or any wait for one that nobody ends or asks to end
// within kFakePatience.
class FakeDesktop : public ProgramStarter, public RunningPrograms {
 public:
  FakeDesktop(std::filesystem::path exe, int exit_status, bool in_user_session, base::ManualClock* clock)
      : exe_(std::move(exe)), exit_status_(exit_status), in_user_session_(in_user_session), clock_(clock) {}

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
    if (!AwaitEndOrRequest(lock, pid)) return exit_status_;
    if (running_[pid]) {
      ADD_FAILURE() << "a blocking wait for program " << pid
                    << ", which ignores the request to end: it never returns unless the program is killed";
      EndLocked(pid);
    }
    return exit_status_;
  }
  std::optional<int> WaitMs(pid_t pid, int64_t timeout_ms) override {
    std::unique_lock lock(mutex_);
    if (!AwaitEndOrRequest(lock, pid) || !running_[pid]) return exit_status_;
    if (clock_->NowMs() - asked_ms_[pid] > kNeverKilledMs) {
      ADD_FAILURE() << "program " << pid << " ignored the request to end and was still waited for "
                    << clock_->NowMs() - asked_ms_[pid] << " ms later: it was never killed";
      EndLocked(pid);
      return exit_status_;
    }
    lock.unlock();
    clock_->AdvanceMs(timeout_ms);
    return std::nullopt;
  }
  void Kill(pid_t pid) override {
    std::lock_guard lock(mutex_);
    running_[pid] = false;
    killed_.push_back(pid);
    changed_.notify_all();
  }
  std::vector<RunningProgram> List() override {
    std::lock_guard lock(mutex_);
    std::vector<RunningProgram> list;
    for (const auto& [pid, running] : running_) {
      if (running) list.push_back({pid, exe_, in_user_session_});
    }
    return list;
  }
  bool Terminate(pid_t pid) override {
    std::lock_guard lock(mutex_);
    if (ignores_end_requests) {
      if (!asked_[pid]) asked_ms_[pid] = clock_->NowMs();
      asked_[pid] = true;
    } else {
      running_[pid] = false;
    }
    changed_.notify_all();
    return true;
  }

  // Waits (up to kFakePatience) until `count` programs were started; their sessions, in order.
  std::vector<std::string> WaitForStarts(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kFakePatience, [&] { return sessions_.size() >= count; });
    return sessions_;
  }
  size_t running_count() {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const auto& entry : running_) count += entry.second ? 1 : 0;
    return count;
  }
  std::vector<pid_t> killed() {
    std::lock_guard lock(mutex_);
    return killed_;
  }

  std::atomic<bool> ignores_end_requests{false};

 private:
  // Waits until program `pid` has ended or was asked to end. False when
  // neither came within kFakePatience: the test fails and the program ends.
  bool AwaitEndOrRequest(std::unique_lock<std::mutex>& lock, pid_t pid) {
    if (changed_.wait_for(lock, kFakePatience, [&] { return !running_[pid] || asked_[pid]; })) return true;
    ADD_FAILURE() << "program " << pid << " was neither ended nor asked to end within "
                  << std::chrono::seconds(kFakePatience).count() << " s";
    EndLocked(pid);
    return false;
  }
  void EndLocked(pid_t pid) {
    running_[pid] = false;
    changed_.notify_all();
  }

  const std::filesystem::path exe_;
  const int exit_status_;
  const bool in_user_session_;
  base::ManualClock* const clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  pid_t next_pid_ = 1;
  std::map<pid_t, bool> running_;
  std::map<pid_t, bool> asked_;
  std::map<pid_t, int64_t> asked_ms_;  // on `clock`, when first asked
  std::vector<pid_t> killed_;
  std::vector<std::string> sessions_;
};

// Sleeps by moving a ManualClock on, like base::ManualSleeper. While
// `hold_while` answers true a sleep also blocks, so a launcher that only goes
// round waiting for a user holds still until the test lets it go: it blocks
// until the predicate turns false (checked every millisecond; no test result
// depends on how long that takes). A sleep still held after kFakePatience
// fails the test, and from then on no sleep is held.
class HoldingSleeper : public base::Sleeper {
 public:
  explicit HoldingSleeper(base::ManualClock* clock) : clock_(clock) {}
  void SleepMs(int64_t ms) override {
    clock_->AdvanceMs(ms);
    std::unique_lock lock(mutex_);
    sleeps_.push_back(ms);
    if (gave_up_ || !hold_while || !hold_while()) return;
    ++held_;
    changed_.notify_all();
    const auto give_up = std::chrono::steady_clock::now() + kFakePatience;
    while (!gave_up_ && hold_while()) {
      if (std::chrono::steady_clock::now() >= give_up) {
        gave_up_ = true;
        ADD_FAILURE() << "a sleep of " << ms << " ms was held for " << std::chrono::seconds(kFakePatience).count()
                      << " s: nothing let it go; no sleep is held from now on";
        return;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
  // Waits (up to kFakePatience) until the `count`th sleep to be held is being held.
  bool WaitUntilHeld(int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kFakePatience, [&] { return held_ >= count; });
  }
  std::vector<int64_t> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  std::function<bool()> hold_while;  // set before the sleeper is used

 private:
  base::ManualClock* const clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> sleeps_;
  int held_ = 0;
  bool gave_up_ = false;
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

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_TESTS_FAKE_DESKTOP_H_
