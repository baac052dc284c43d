// What the service programs say when asked what they are (--help, -h, -?,
// /?, --version), before any of their service options is acted on: their
// Linux form, a system service under systemd, and where it looks and writes;
// or their version.
#ifndef QZ_SERVICES_LAUNCHER_SERVICE_HELP_H_
#define QZ_SERVICES_LAUNCHER_SERVICE_HELP_H_

#include <string>
#include <string_view>

#include "services/launcher/program_search.h"

namespace qz::services {

// True when the first argument asks for help.
bool AsksForHelp(int argc, const char* const argv[]);

// True when the first argument is --version.
bool AsksForVersion(int argc, const char* const argv[]);

// "<name> <version>\n".
std::string ServiceVersionText(std::string_view name);

// The help text of the program `name` with its own option lines; it names
// the places of `search`, where the service looks for the program to start.
std::string ServiceHelpText(std::string_view name, std::string_view options, const ProgramSearch& search);

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_SERVICE_HELP_H_
