/*
 * Lists processes with their executable and whether each belongs to a login session, and ends one
 * by pid.
 */
#include <systemd/sd-login.h>

#include <cstdlib>

#include "platform/process_table.h"
#include "services/launcher/running_programs.h"

namespace qz::services {

std::vector<RunningProgram> SystemRunningPrograms::List() {
  std::vector<RunningProgram> programs;
  for (const auto& process : platform::ListProcesses()) {
    char* session = nullptr;
    // A negative result counts as no session; the pointer then stays null, which free accepts.
    const bool in_session = sd_pid_get_session(process.pid, &session) >= 0;
    std::free(session);
    programs.push_back(RunningProgram{process.pid, process.exe, in_session});
  }
  return programs;
}

bool SystemRunningPrograms::Terminate(pid_t pid) {
  return platform::TerminateProcess(pid);
}

}  // namespace qz::services
