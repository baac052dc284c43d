// Stylvo: the alternative service that keeps the signing program running on
// the desktop of the user at the console.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "base/clock.h"
#include "services/launcher/console_session.h"
#include "services/launcher/launcher.h"
#include "services/launcher/program_search.h"
#include "services/launcher/pulsed_event.h"
#include "services/launcher/running_programs.h"
#include "services/launcher/self_path.h"
#include "services/launcher/service_help.h"
#include "services/launcher/service_host.h"
#include "services/launcher/service_log.h"
#include "services/launcher/service_status.h"
#include "services/launcher/service_unit.h"
#include "services/launcher/systemctl.h"
#include "services/launcher/user_program_starter.h"
#include "services/stylvo/stylvo_service.h"

namespace {

// The longest path of its own the program installs.
constexpr size_t kSelfPathMax = 1023;

}  // namespace

// Builds each collaborator as a local and hands the service pointers and references to them, so
// they must outlive it. Locals are destroyed in reverse order: the service goes first, and its
// destructor can still stop the launcher and join its thread.
int main(int argc, char** argv) {
  using namespace qz::services;
  // QZ_SERVICE_ROOT=<folder> installs below that folder and leaves systemctl alone.
  const char* root_text = std::getenv("QZ_SERVICE_ROOT");
  // An unset variable and an empty one both mean the real root.
  const std::filesystem::path root = root_text && *root_text ? root_text : "/";
  const bool real_system = root == "/";
  int self_path_error = 0;
  // A failed lookup does not end the program here. The search gets an empty folder, and the error
  // travels on in the environment beside the empty path.
  const std::optional<std::filesystem::path> self_path = SelfPath(kSelfPathMax, self_path_error);
  const ProgramSearch search = DefaultProgramSearch(root, self_path ? self_path->parent_path() : "");
  // Version and help are answered before the log, the launcher and the service exist, so asking
  // for them starts nothing.
  if (AsksForVersion(argc, argv)) {
    std::cout << ServiceVersionText("Stylvo");
    return 0;
  }
  if (AsksForHelp(argc, argv)) {
    std::cout << ServiceHelpText(
        "Stylvo",
        "  -i [-l user]           write the unit (running as `user`, else root) and enable it\n"
        "  -s                     start the installed service\n"
        "  -e                     stop the installed service\n"
        "  -u                     remove the unit\n"
        "  -d                     run in the foreground with the log on the console\n"
        "  -f                     run in the foreground without console messages\n",
        search);
    return 0;
  }

  qz::base::RealSleeper sleeper;
  SystemSystemctl systemctl;
  // Below another root the unit gets no systemctl, and the caller's effective user id in place of
  // 0, so an install can be tried without root.
  ServiceUnit unit(root, real_system ? &systemctl : nullptr, sleeper, std::cout, real_system ? 0 : ::geteuid());
  SyslogEventLog event_log;
  SystemdStatusReporter status;
  ServiceLog log(kServiceLogFolder, qz::base::SystemClock());
  LoginManagerSessions sessions;
  UserProgramStarter starter;
  SystemRunningPrograms programs;
  Launcher launcher(LauncherFlavor::kStylvo, LauncherDeps{&log, search, &sessions, &starter, &programs, &sleeper,
                                                        &qz::base::SystemClock()});

  ServiceEnvironment environment;
  environment.out = &std::cout;
  environment.unit = &unit;
  environment.event_log = &event_log;
  environment.status = &status;
  environment.sleeper = &sleeper;
  environment.run_folder = kServiceRunFolder;
  environment.self_path = self_path;
  environment.self_path_error = self_path_error;
  // systemd sets INVOCATION_ID for the processes of a unit. Its presence alone counts, not its
  // value.
  environment.under_service_manager = std::getenv("INVOCATION_ID") != nullptr;
  environment.host = RunServiceHost;
  // The environment is moved from here and must not be used afterwards; launcher and log are kept
  // by reference.
  CStylvo service(std::move(environment), launcher, log);
  // The result becomes the exit status unchanged. The tests expect 1 for a completed run or
  // install and 0 for a failed one.
  return service.ParseArgsAndRun(argc, argv);
}
