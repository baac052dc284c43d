// The real ProgramStarter: fork, then in the child drop to the session user
// (supplementary groups, group, user; each step checked) and execve the
// program with no arguments and an environment built from scratch. No shell
// is involved. The program must pass TrustedProgramPath. It reads nothing
// (stdin is /dev/null); its output and errors go to a journal stream of its
// own (identifier "QZTabletSign", opened as the user), or to /dev/null where
// there is no journal, never to the service's own output.
#ifndef QZ_SERVICES_LAUNCHER_USER_PROGRAM_STARTER_H_
#define QZ_SERVICES_LAUNCHER_USER_PROGRAM_STARTER_H_

#include <filesystem>
#include <optional>
#include <string>

#include "services/launcher/program_starter.h"

namespace qz::services {

class UserProgramStarter final : public ProgramStarter {
 public:
  // `program_owner` is the owner the program and its folders must have (root
  // in production); `run_user_root` holds the users' runtime folders.
  explicit UserProgramStarter(uid_t program_owner = 0, std::filesystem::path run_user_root = "/run/user");

  StartOutcome Start(const std::filesystem::path& program, const ConsoleSession& session) override;
  int Wait(pid_t pid) override;
  std::optional<int> WaitMs(pid_t pid, int64_t timeout_ms) override;
  void Kill(pid_t pid) override;

 private:
  uid_t program_owner_;
  std::filesystem::path run_user_root_;
};

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_USER_PROGRAM_STARTER_H_
