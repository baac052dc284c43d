// Test doubles for the service programs: console sessions the test switches,
// a desktop whose started programs run until they are terminated (or, when
// they ignore that, killed), a sleeper that can hold a launcher with nothing
// to do, and a status reporter that records the states.
#ifndef QZ_SERVICES_LAUNCHER_TESTS_FAKE_DESKTOP_H_
#define QZ_SERVICES_LAUNCHER_TESTS_FAKE_DESKTOP_H_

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
// login session or not as `in_user_session` says.
class FakeDesktop : public ProgramStarter, public RunningPrograms {
 public:
  FakeDesktop(std::filesystem::path exe, int exit_status, bool in_user_session, base::ManualClock* clock = nullptr)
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
    changed_.wait(lock, [&] { return !running_[pid]; });
    return exit_status_;
  }
  std::optional<int> WaitMs(pid_t pid, int64_t timeout_ms) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !running_[pid] || asked_[pid]; });
    if (!running_[pid]) return exit_status_;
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
      asked_[pid] = true;
    } else {
      running_[pid] = false;
    }
    changed_.notify_all();
    return true;
  }

  // Waits (up to 10 s) until `count` programs were started; their sessions, in order.
  std::vector<std::string> WaitForStarts(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sessions_.size() >= count; });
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
  const std::filesystem::path exe_;
  const int exit_status_;
  const bool in_user_session_;
  base::ManualClock* const clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  pid_t next_pid_ = 1;
  std::map<pid_t, bool> running_;
  std::map<pid_t, bool> asked_;
  std::vector<pid_t> killed_;
  std::vector<std::string> sessions_;
};

// Sleeps by moving a ManualClock on, like base::ManualSleeper. While
// `hold_while` answers true a sleep also blocks, so a launcher that only goes
// round waiting for a user holds still until the test lets it go: it blocks
// until the predicate turns false (checked every millisecond; no test result
// depends on how long that takes).
class HoldingSleeper : public base::Sleeper {
 public:
  explicit HoldingSleeper(base::ManualClock* clock) : clock_(clock) {}
  void SleepMs(int64_t ms) override {
    clock_->AdvanceMs(ms);
    std::unique_lock lock(mutex_);
    sleeps_.push_back(ms);
    if (!hold_while || !hold_while()) return;
    ++held_;
    changed_.notify_all();
    while (hold_while()) changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
  // Waits (up to 10 s) until the `count`th sleep to be held is being held.
  bool WaitUntilHeld(int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= count; });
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
