// The processes the launcher may have to end, and ending them.
#ifndef QZ_SERVICES_LAUNCHER_RUNNING_PROGRAMS_H_
#define QZ_SERVICES_LAUNCHER_RUNNING_PROGRAMS_H_

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace qz::services {

struct RunningProgram {
  pid_t pid = 0;
  std::filesystem::path exe;    // empty when it cannot be read
  bool in_user_session = false; // false for system services (no login session)
};

class RunningPrograms {
 public:
  virtual ~RunningPrograms() = default;
  virtual std::vector<RunningProgram> List() = 0;
  // Asks the process to end (SIGTERM); whether the request was sent.
  virtual bool Terminate(pid_t pid) = 0;
};

// The machine's process table (/proc) with each process's login session
// from sd-login.
class SystemRunningPrograms final : public RunningPrograms {
 public:
  std::vector<RunningProgram> List() override;
  bool Terminate(pid_t pid) override;
};

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_RUNNING_PROGRAMS_H_
