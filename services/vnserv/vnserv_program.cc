/*
 * Turns the first argument into a command and carries it out with what VnServProgram supplies.
 * Install, stop and remove go to the ServiceUnit, while the debug and service commands both end in
 * run_service, called with true and false respectively. The service command gets that far only
 * when the service manager started the process.
 */
#include "services/vnserv/vnserv_program.h"

#include <strings.h>

#include <cerrno>
#include <string>

#include "base/trace.h"
#include "services/launcher/pulsed_event.h"

namespace qz::services {

// The count is checked first because argv[1] may be read only when argc is at least 2. One leading
// character is dropped, so "/DEBUG" gives kDebug, while "--debug" leaves "-debug", matches no name
// and gives kService.
VnServCommand ParseVnServCommand(int argc, const char* const argv[]) {
  if (argc < 2 || (argv[1][0] != '-' && argv[1][0] != '/')) return VnServCommand::kService;
  const char* option = argv[1] + 1;
  struct Name {
    const char* text;
    VnServCommand command;
  };
  constexpr Name kNames[] = {{"install", VnServCommand::kInstall},
                             {"stop", VnServCommand::kStop},
                             {"remove", VnServCommand::kRemove},
                             {"debug", VnServCommand::kDebug},
                             {"hiddevchange", VnServCommand::kHidDevChange}};
  for (const auto& name : kNames) {
    if (strcasecmp(option, name.text) == 0) return name.command;
  }
  return VnServCommand::kService;
}

// With ENOTCONN, which is 107 on Linux, the first line ends in "error: 107".
std::string FormatErrorEvent(int last_error, std::string_view text) {
  return std::string(kServiceName) + " error: " + std::to_string(last_error) + "\n" + std::string(text);
}

int RunVnServ(int argc, const char* const argv[], const VnServProgram& program) {
  std::ostream& out = *program.out;
  switch (ParseVnServCommand(argc, argv)) {
    case VnServCommand::kInstall:
      if (program.self_path) {
        program.unit->Install(*program.self_path, /*start_now=*/true);
      } else {
        out << "Unable to install " << kServiceName << " - " << FormatLastError(program.self_path_error) << "\n";
      }
      return 0;
    case VnServCommand::kStop:
      base::Trace("stop service\n");
      program.unit->Stop();
      return 0;
    case VnServCommand::kRemove:
      program.unit->Remove();
      return 0;
    case VnServCommand::kDebug:
      out << "Debugging " << kServiceName << ".\n";
      // Flushed now because run_service returns only when the debug run is over.
      out.flush();
      program.run_service(true);
      return 0;
    case VnServCommand::kHidDevChange:
      PulseNamedEvent(program.run_folder, "dadedezovuzaZozozadEzaDozOvivEde");
      return 0;
    case VnServCommand::kService:
      break;
  }
  out << "VnServ -install          to install the service\n"
      << "VnServ -remove           to remove the service\n"
      << "VnServ -debug <params>   to run as a console app for debugging\n"
      << "\nStartServiceCtrlDispatcher being called.\n"
      << "This may take several seconds.  Please wait.\n";
  out.flush();
  // A start by hand without a known option prints the text above, writes this event and ends
  // before any service work.
  if (!program.under_service_manager) {
    program.event_log->Write(EventSeverity::kError, FormatErrorEvent(ENOTCONN, "StartServiceCtrlDispatcher failed."));
    return 0;
  }
  program.run_service(false);
  return 0;
}

}  // namespace qz::services
