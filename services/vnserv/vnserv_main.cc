// VnServ: the service that keeps the signing program running on the desktop
// of the user at the console.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
#include "services/vnserv/vnserv_program.h"
#include "services/vnserv/vnserv_service.h"

namespace qz::services {
namespace {

// The longest path of its own the program installs.
constexpr size_t kSelfPathMax = 512;
constexpr int kHighPriorityNice = -10;

// The root that holds the unit folder, the registration and the other
// programs' install folders: "/" unless QZ_SERVICE_ROOT names another (for
// trying the installation out).
std::filesystem::path ServiceRoot() {
  const char* root = std::getenv("QZ_SERVICE_ROOT");
  return root && *root ? std::filesystem::path(root) : std::filesystem::path("/");
}

void RunService(bool debug, const ProgramSearch& search) {
  base::RealSleeper sleeper;
  ServiceLog log(kServiceLogFolder, base::SystemClock());
  if (debug) log.CopyToConsole(&std::cout);  // the log on the console, also where it cannot be written
  LoginManagerSessions sessions;
  UserProgramStarter starter;
  SystemRunningPrograms programs;
  SystemdStatusReporter status;
  Launcher launcher(LauncherFlavor::kVnServ, LauncherDeps{&log, search, &sessions, &starter, &programs, &sleeper,
                                                        &base::SystemClock()});
  VnServService service(launcher, log, status, sleeper, kServiceRunFolder, debug);
  // The programs started later get the normal priority back (see UserProgramStarter).
  if (!debug) ::setpriority(PRIO_PROCESS, 0, kHighPriorityNice);
  RunServiceHost(
      [&] { debug ? service.ServiceStart() : service.ServiceMain(); },
      [&](ServiceControl control) {
        if (control == ServiceControl::kConsoleBreak) std::cout << "Stopping " << kServiceName << ".\n" << std::flush;
        service.HandleControl(control);
      },
      ServiceHostOptions{.console = debug});
}

}  // namespace
}  // namespace qz::services

int main(int argc, char** argv) {
  using namespace qz::services;
  const std::filesystem::path root = ServiceRoot();
  int self_path_error = 0;
  const std::optional<std::filesystem::path> self_path = SelfPath(kSelfPathMax, self_path_error);
  const ProgramSearch search = DefaultProgramSearch(root, self_path ? self_path->parent_path() : "");
  if (AsksForVersion(argc, argv)) {
    std::cout << ServiceVersionText("VnServ");
    return 0;
  }
  if (AsksForHelp(argc, argv)) {
    std::cout << ServiceHelpText("VnServ",
                                 "  -install               write the unit, enable it and start the service\n"
                                 "  -remove                stop the service and remove the unit\n"
                                 "  -stop                  stop the service\n"
                                 "  -debug                 run in the foreground with the log on the console\n"
                                 "  -hiddevchange          pulse the event that tells of a HID device change\n",
                                 search);
    return 0;
  }
  qz::base::RealSleeper sleeper;
  SystemSystemctl systemctl;
  // systemctl is called only for the real system; another root gets the unit file alone.
  ServiceUnit unit(root, root == "/" ? &systemctl : nullptr, sleeper, std::cout, root == "/" ? 0 : ::geteuid());
  SyslogEventLog event_log;
  VnServProgram program;
  program.out = &std::cout;
  program.unit = &unit;
  program.event_log = &event_log;
  program.run_folder = kServiceRunFolder;
  program.self_path = self_path;
  program.self_path_error = self_path_error;
  program.under_service_manager = std::getenv("INVOCATION_ID") != nullptr;
  program.run_service = [&](bool debug) { RunService(debug, search); };
  return RunVnServ(argc, argv, program);
}
