// Starting a program as the user of a console session, and waiting for it.
#ifndef QZ_SERVICES_LAUNCHER_PROGRAM_STARTER_H_
#define QZ_SERVICES_LAUNCHER_PROGRAM_STARTER_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "services/launcher/console_session.h"

namespace qz::services {

struct StartOutcome {
  enum class Step {
    kStarted,
    kAccount,      // the user's account or groups could not be looked up
    kEnvironment,  // the user's session environment could not be built
    kStart,        // the program was refused, or fork, the identity change or exec failed
  };
  Step step = Step::kStarted;
  int error = 0;  // an errno value when step != kStarted
  pid_t pid = 0;  // the started process when step == kStarted
};

class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;

  // Starts `program` with no arguments as `session`'s user.
  virtual StartOutcome Start(const std::filesystem::path& program, const ConsoleSession& session) = 0;

  // Blocks until the started process `pid` ends; its exit status, or -1.
  virtual int Wait(pid_t pid) = 0;

  // Waits at most `timeout_ms` for the started process `pid` to end: its exit
  // status (or -1) once it has, nullopt while it still runs.
  virtual std::optional<int> WaitMs(pid_t pid, int64_t timeout_ms) = 0;

  // Ends the started process `pid`, not yet waited for, at once (SIGKILL).
  virtual void Kill(pid_t pid) = 0;
};

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_PROGRAM_STARTER_H_
