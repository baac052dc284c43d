// Test doubles for the service programs: console sessions the test switches,
// a desktop whose started programs run until they are terminated, and a
// status reporter that records the states.
#ifndef QZ_SERVICES_LAUNCHER_TESTS_FAKE_DESKTOP_H_
#define QZ_SERVICES_LAUNCHER_TESTS_FAKE_DESKTOP_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
// answers `exit_status`. The programs are listed with `exe`, in a login
// session or not as `in_user_session` says.
class FakeDesktop : public ProgramStarter, public RunningPrograms {
 public:
  FakeDesktop(std::filesystem::path exe, int exit_status, bool in_user_session)
      : exe_(std::move(exe)), exit_status_(exit_status), in_user_session_(in_user_session) {}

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
    running_[pid] = false;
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

 private:
  const std::filesystem::path exe_;
  const int exit_status_;
  const bool in_user_session_;
  std::mutex mutex_;
  std::condition_variable changed_;
  pid_t next_pid_ = 1;
  std::map<pid_t, bool> running_;
  std::vector<std::string> sessions_;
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
