#include "services/launcher/launcher.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/trace.h"

namespace qz::services {
namespace {

constexpr int64_t kRoundPauseMs = 2000;
constexpr int64_t kConsoleSettleMs = 1000;
// Pauses and waits are taken in steps of at most these, so that a stop or a
// request to end the program is noticed soon.
constexpr int64_t kPauseStepMs = 250;
constexpr int64_t kWaitStepMs = 1000;
constexpr std::string_view kSiblingPrograms[] = {"QZPageView", "QZDocCam"};

std::filesystem::path CanonicalOrSelf(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

// Whether the session has a display the program can open: an X11 or
// Wayland session, or any session the login manager names an X display for.
bool HasGraphicalDisplay(const ConsoleSession& session) {
  return session.type == "x11" || session.type == "wayland" || !session.display.empty();
}

}  // namespace

Launcher::Launcher(LauncherFlavor flavor, LauncherDeps deps) : flavor_(flavor), deps_(std::move(deps)) {}

void Launcher::RunCommonProcessThread() {
  ServiceLog& log = *deps_.log;
  log.WriteLog("EnterRunCommonProcessThread", stop_.load());
  int64_t quick_exit_pause_ms = kRoundPauseMs;
  std::optional<ConsoleSession> quick_exits_in;  // the session quick_exit_pause_ms counts for
  while (!stop_requested()) {
    {
      std::lock_guard lock(mutex_);
      launched_image_name_.clear();
    }
    const auto program = FindProgram(deps_.search, log, flavor_ == LauncherFlavor::kVnServ);
    if (!program) {
      log.WriteLog("get app path fail", 0);
      break;
    }
    {
      std::lock_guard lock(mutex_);
      launched_image_name_ = program->filename().string();
    }
    if (flavor_ == LauncherFlavor::kStylvo) base::Trace(program->filename().string());
    const Launch launch = LaunchInConsoleSession(*program);
    if (launch.result != 0) break;
    int64_t pause_ms = kRoundPauseMs;
    if (launch.ran) {
      // A program that keeps exiting at once (a crash at start, no display
      // it can open) is started ever more slowly; one that ran a while, or
      // was ended by us, starts afresh, and so does every other session.
      if (!quick_exits_in || !SameSession(*quick_exits_in, launch.session)) {
        quick_exit_pause_ms = kRoundPauseMs;
        quick_exits_in = launch.session;
      }
      if (launch.run_ms < kShortRunMs && !launch.ended_by_us) {
        pause_ms = quick_exit_pause_ms;
        quick_exit_pause_ms = std::min(quick_exit_pause_ms * 2, kLongestRoundPauseMs);
        if (pause_ms > kRoundPauseMs) {
          log.WriteLog("program ended at once again; next start in " + std::to_string(pause_ms / 1000) + " s", 0);
        }
      } else {
        quick_exit_pause_ms = kRoundPauseMs;
      }
    }
    Pause(pause_ms, launch.ran ? &launch.session : nullptr);
  }
  log.WriteLog("EnterRunCommonProcessThread quit", 0);
}

int Launcher::RunProgramInConsoleSession(const std::filesystem::path& program) {
  return LaunchInConsoleSession(program).result;
}

Launcher::Launch Launcher::LaunchInConsoleSession(const std::filesystem::path& program) {
  ServiceLog& log = *deps_.log;
  uint64_t kill_passes_before;
  {
    std::lock_guard lock(mutex_);
    kill_passes_before = kill_passes_;
  }
  const auto session = deps_.sessions->ActiveUserSession();
  if (!session) {
    log.WriteLog("WTSQueryUserToken fail", 0);
    return {};
  }
  if (!HasGraphicalDisplay(*session)) {
    // A text console: the program could not show its window. Said once per session.
    std::lock_guard lock(mutex_);
    if (skipped_session_ != session->id) {
      skipped_session_ = session->id;
      log.WriteLog("session " + session->id + " has no graphical display; not started there", 0);
    }
    return {};
  }
  if (flavor_ == LauncherFlavor::kVnServ) log.WriteLog("WTSQueryUserToken:", static_cast<int32_t>(session->uid));

  const StartOutcome outcome = deps_.starter->Start(program, *session);
  switch (outcome.step) {
    case StartOutcome::Step::kAccount:
      log.WriteLog("DuplicateTokenEx fail", outcome.error);
      return {};
    case StartOutcome::Step::kEnvironment:
      log.WriteLog("CreateEnvFail", outcome.error);
      return {};
    case StartOutcome::Step::kStart:
      log.WriteLog("CreateProcessAsUser fail ", outcome.error);
      return {};
    case StartOutcome::Step::kStarted:
      break;
  }
  const int64_t started_ms = deps_.clock->NowMs();
  bool missed_by_a_kill;
  {
    std::lock_guard lock(mutex_);
    started_programs_.insert(CanonicalOrSelf(program));
    waited_for_.insert(outcome.pid);
    missed_by_a_kill = kill_passes_ != kill_passes_before;
  }
  // A stop or a session change that came while the program was being started
  // may have missed it (the service ends programs once, and this one was not
  // yet known as ours): end it as that pass would have.
  if (stop_requested() || missed_by_a_kill) {
    {
      std::lock_guard lock(mutex_);
      asked_to_end_.emplace(outcome.pid, deps_.clock->NowMs());
    }
    deps_.programs->Terminate(outcome.pid);
  }
  Launch launch;
  launch.ended_by_us = WaitForProgram(outcome.pid);
  launch.ran = true;
  launch.run_ms = deps_.clock->NowMs() - started_ms;
  launch.result = flavor_ == LauncherFlavor::kStylvo ? 1 : 0;
  launch.session = *session;
  return launch;
}

bool Launcher::WaitForProgram(pid_t pid) {
  int64_t step_ms = kWaitStepMs;
  for (;;) {
    if (deps_.starter->WaitMs(pid, step_ms)) break;
    std::optional<int64_t> asked_ms;
    {
      std::lock_guard lock(mutex_);
      if (auto it = asked_to_end_.find(pid); it != asked_to_end_.end()) asked_ms = it->second;
    }
    if (!asked_ms) continue;
    const int64_t left_ms = *asked_ms + kEndGraceMs - deps_.clock->NowMs();
    if (left_ms > 0) {
      step_ms = std::min(left_ms, kWaitStepMs);
      continue;
    }
    deps_.log->WriteLog("program did not end when asked; killed", 0);
    deps_.starter->Kill(pid);
    deps_.starter->Wait(pid);
    break;
  }
  std::lock_guard lock(mutex_);
  waited_for_.erase(pid);
  return asked_to_end_.erase(pid) != 0;
}

void Launcher::Pause(int64_t ms, const ConsoleSession* session) {
  while (ms > 0 && !stop_requested()) {
    if (session && !deps_.sessions->StillActive(*session)) return;
    const int64_t step = std::min(ms, kPauseStepMs);
    deps_.sleeper->SleepMs(step);
    ms -= step;
  }
}

bool Launcher::IsKnownProgram(const std::filesystem::path& exe) const {
  for (const auto& candidate : deps_.search.fallbacks) {
    if (CanonicalOrSelf(candidate) == exe) return true;
  }
  std::lock_guard lock(mutex_);
  return started_programs_.count(exe) != 0;
}

bool Launcher::IsWaitedFor(pid_t pid) const {
  std::lock_guard lock(mutex_);
  return waited_for_.count(pid) != 0;
}

int Launcher::KillLaunchedPrograms(std::string_view name) {
  const bool vnserv = flavor_ == LauncherFlavor::kVnServ;
  auto matches = [&](const std::string& image) {
    if (!name.empty() && image == name) return true;
    if (!vnserv) return false;
    for (auto sibling : kSiblingPrograms) {
      if (image == sibling) return true;
    }
    return false;
  };
  for (const auto& process : deps_.programs->List()) {
    if (process.exe.empty() || !matches(process.exe.filename().string())) continue;
    if (vnserv && !process.in_user_session && !IsWaitedFor(process.pid)) continue;
    if (!IsKnownProgram(process.exe)) continue;
    // The program this launcher waits for gets a grace period from now, then a kill.
    {
      std::lock_guard lock(mutex_);
      if (waited_for_.count(process.pid) != 0) asked_to_end_.emplace(process.pid, deps_.clock->NowMs());
    }
    deps_.programs->Terminate(process.pid);
  }
  std::lock_guard lock(mutex_);
  ++kill_passes_;
  return 0;
}

bool Launcher::GetSysToken() {
  if (flavor_ == LauncherFlavor::kVnServ) deps_.sleeper->SleepMs(kConsoleSettleMs);
  return deps_.sessions->ConsolePresent();
}

std::string Launcher::launchedImageName() const {
  std::lock_guard lock(mutex_);
  return launched_image_name_;
}

}  // namespace qz::services
