// The session launcher both services share: it finds the signing program,
// starts it as the console user on that user's desktop, waits for it, and
// ends it again by executable name when the service stops or the console
// session changes; a program it started that ignores the request to end is
// killed after a grace period. Sessions without a graphical display are
// skipped, and a program that keeps exiting at once is started again ever
// more slowly in that session; another session, or another user, gets its
// program at once and starts afresh. Thread-safe: the service's threads
// share one Launcher.
#ifndef QZ_SERVICES_LAUNCHER_LAUNCHER_H_
#define QZ_SERVICES_LAUNCHER_LAUNCHER_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "services/launcher/console_session.h"
#include "services/launcher/program_search.h"
#include "services/launcher/program_starter.h"
#include "services/launcher/running_programs.h"
#include "services/launcher/service_log.h"

namespace qz::services {

// The two services use the launcher slightly differently.
enum class LauncherFlavor {
  // Starts the program again about 2000 ms after every exit; logs more;
  // also ends the sibling programs and spares processes outside user sessions.
  kVnServ,
  // Ends its round once the started program has exited; the service starts
  // a new launcher at each console session change.
  kStylvo,
};

struct LauncherDeps {
  ServiceLog* log;
  ProgramSearch search;
  ConsoleSessions* sessions;
  ProgramStarter* starter;
  RunningPrograms* programs;
  base::Sleeper* sleeper;
  const base::Clock* clock;  // times the runs and the grace before a kill
};

// How long a program the launcher started has, after it was asked to end,
// before it is killed.
inline constexpr int64_t kEndGraceMs = 5000;
// A run shorter than this counts as an exit at once: the next start waits
// twice as long as the last (from the usual 2000 ms up to kLongestRoundPauseMs).
// The count belongs to the session the program ran in: a run in another
// session, or of another user, starts again from 2000 ms.
inline constexpr int64_t kShortRunMs = 5000;
inline constexpr int64_t kLongestRoundPauseMs = 60000;

class Launcher {
 public:
  Launcher(LauncherFlavor flavor, LauncherDeps deps);

  // The launcher thread's procedure: while the stop flag is clear, finds the
  // program and runs it in the console session, pausing 2000 ms between
  // rounds (longer after runs that ended at once, see kShortRunMs). The pause
  // after a run ends as soon as the run's session is no longer the active
  // one, so that the next session's program starts at once. Ends when no
  // program is found, when the stop flag is set (checked at the top of each
  // round and during the pause), or, for kStylvo, after a launch.
  void RunCommonProcessThread();

  // One launch: starts `program` as the active console user and waits until
  // it exits. 0 when a step failed (each failure is logged) or the session
  // has no graphical display (logged once per session); after a completed
  // run 0 for kVnServ (go round again) and 1 for kStylvo. A program asked to
  // end by KillLaunchedPrograms, or by a stop, that has not ended kEndGraceMs
  // later is killed.
  int RunProgramInConsoleSession(const std::filesystem::path& program);

  // Asks every process to end whose executable is named `name` (exactly, case
  // included) and is one of the programs this launcher knows (the candidates
  // of the search and whatever it started). kVnServ also ends the sibling
  // programs "QZPageView" and "QZDocCam" and leaves processes outside user
  // sessions alone, except the program its own launch is waiting for: that
  // one runs in the service's control group, not in the user's login
  // session, and is the user's program all the same. An empty name matches
  // nothing. Returns 0.
  int KillLaunchedPrograms(std::string_view name);

  // Whether the console is there to start programs on (kVnServ waits
  // 1000 ms before it looks).
  bool GetSysToken();

  void SetStop(bool stop) { stop_.store(stop ? 1 : 0); }
  bool stop_requested() const { return stop_.load() != 0; }

  // The file name of the program of the current round; empty between rounds.
  std::string launchedImageName() const;

 private:
  struct Launch {
    int result = 0;          // as RunProgramInConsoleSession answers
    bool ran = false;        // the program started and has ended
    int64_t run_ms = 0;      // how long it ran
    bool ended_by_us = false;  // it was asked to end
    ConsoleSession session;  // where it ran
  };
  Launch LaunchInConsoleSession(const std::filesystem::path& program);
  // Waits for the started program; kills it kEndGraceMs after it was asked
  // to end. Whether it was asked.
  bool WaitForProgram(pid_t pid);
  // Sleeps `ms`, cut short by a stop request and, when `session` is given,
  // once that session is no longer the active one.
  void Pause(int64_t ms, const ConsoleSession* session);
  bool IsKnownProgram(const std::filesystem::path& exe) const;
  bool IsWaitedFor(pid_t pid) const;

  const LauncherFlavor flavor_;
  LauncherDeps deps_;
  std::atomic<int32_t> stop_{0};
  mutable std::mutex mutex_;
  std::string launched_image_name_;                  // guarded by mutex_
  std::set<std::filesystem::path> started_programs_;  // guarded by mutex_; canonical paths
  std::set<pid_t> waited_for_;                        // guarded by mutex_; started and not yet reaped
  std::map<pid_t, int64_t> asked_to_end_;             // guarded by mutex_; of waited_for_: when first asked
  std::string skipped_session_;                       // guarded by mutex_; the last session without a display
  uint64_t kill_passes_ = 0;                          // guarded by mutex_; KillLaunchedPrograms calls finished
};

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_LAUNCHER_H_
