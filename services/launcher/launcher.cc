#include "services/launcher/launcher.h"

#include <system_error>

#include "base/trace.h"

namespace qz::services {
namespace {

constexpr int64_t kRoundPauseMs = 2000;
constexpr int64_t kConsoleSettleMs = 1000;
constexpr std::string_view kSiblingPrograms[] = {"QZPageView", "QZDocCam"};

std::filesystem::path CanonicalOrSelf(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

}  // namespace

Launcher::Launcher(LauncherFlavor flavor, LauncherDeps deps) : flavor_(flavor), deps_(std::move(deps)) {}

void Launcher::RunCommonProcessThread() {
  ServiceLog& log = *deps_.log;
  log.WriteLog("EnterRunCommonProcessThread", stop_.load());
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
    if (RunProgramInConsoleSession(*program) != 0) break;
    deps_.sleeper->SleepMs(kRoundPauseMs);
  }
  log.WriteLog("EnterRunCommonProcessThread quit", 0);
}

int Launcher::RunProgramInConsoleSession(const std::filesystem::path& program) {
  ServiceLog& log = *deps_.log;
  uint64_t kill_passes_before;
  {
    std::lock_guard lock(mutex_);
    kill_passes_before = kill_passes_;
  }
  const auto session = deps_.sessions->ActiveUserSession();
  if (!session) {
    log.WriteLog("WTSQueryUserToken fail", 0);
    return 0;
  }
  if (flavor_ == LauncherFlavor::kVnServ) log.WriteLog("WTSQueryUserToken:", static_cast<int32_t>(session->uid));

  const StartOutcome outcome = deps_.starter->Start(program, *session);
  switch (outcome.step) {
    case StartOutcome::Step::kAccount:
      log.WriteLog("DuplicateTokenEx fail", outcome.error);
      return 0;
    case StartOutcome::Step::kEnvironment:
      log.WriteLog("CreateEnvFail", outcome.error);
      return 0;
    case StartOutcome::Step::kStart:
      log.WriteLog("CreateProcessAsUser fail ", outcome.error);
      return 0;
    case StartOutcome::Step::kStarted:
      break;
  }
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
  if (stop_requested() || missed_by_a_kill) deps_.programs->Terminate(outcome.pid);
  deps_.starter->Wait(outcome.pid);
  {
    std::lock_guard lock(mutex_);
    waited_for_.erase(outcome.pid);
  }
  return flavor_ == LauncherFlavor::kStylvo ? 1 : 0;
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
