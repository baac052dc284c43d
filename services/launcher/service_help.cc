/*
 * Recognises the help and version requests on a command line and builds the texts that answer
 * them. The help text is put together from the search locations and the constants of the log, unit
 * and event headers, so a change to those shows up here by itself.
 */
#include "services/launcher/service_help.h"

#include <string.h>

#include "services/launcher/pulsed_event.h"
#include "services/launcher/service_log.h"
#include "services/launcher/service_unit.h"

namespace qz::services {

bool AsksForHelp(int argc, const char* const argv[]) {
  // Looks at argv[1] alone and compares it whole: "--help" counts, but "--helpme" or a "--help" in
  // second place does not.
  if (argc < 2) return false;
  for (const char* help : {"--help", "-help", "-h", "-?", "/?"})
    if (strcmp(argv[1], help) == 0) return true;
  return false;
}

bool AsksForVersion(int argc, const char* const argv[]) {
  return argc >= 2 && strcmp(argv[1], "--version") == 0;
}

std::string ServiceVersionText(std::string_view name) {
  return std::string(name) + " " + QZ_VERSION + "\n";
}

// Each line in `options` must bring its own newline, because the text is inserted as it stands
// before the "(none)" line.
std::string ServiceHelpText(std::string_view name, std::string_view options, const ProgramSearch& search) {
  const std::string service = kServiceName;
  std::string fallbacks;
  for (const auto& fallback : search.fallbacks) fallbacks += "  " + fallback.string() + "\n";
  // The folder /etc/systemd/system is spelled out here, while ServiceUnit::unit_path builds it
  // separately; a change to one needs the other. With no fallbacks, the list after "the first of
  // these that exists" is empty.
  return "Usage: " + std::string(name) + " [option]\n\n" + std::string(name) + " is the system service \"" + service +
         "\" (a systemd unit) that keeps the signing program QZTabletSign\n"
         "running on the desktop of the user at the console: it starts the program as that user in the\n"
         "active session of seat0 (found through systemd-logind), and again after each session change.\n"
         "Installing and removing need root.\n\nOptions:\n" +
         std::string(options) +
         "  (none)                 the service itself, as systemd starts it\n"
         "  --version              print the version\n\n"
         "The program started is the one named on the first line of " +
         search.app_path_file.string() + ",\nelse the first of these that exists:\n" + fallbacks +
         "Installing writes the unit file /etc/systemd/system/" + service +
         ".service and removing deletes it; the\n"
         "packaged unit file, <prefix>/lib/systemd/system/" + service +
         ".service (laid out by the install, <prefix>\n"
         "being the folder above bin/), is neither written nor deleted, though removing stops and disables\n"
         "the service of that name. Where both files exist, systemd runs the copy in /etc.\n"
         "The log is " + kServiceLogFolder + "/" + kServiceLogName + ", events go to the system log, and " +
         kServiceRunFolder + "\nholds the events pulsed for other programs.\n";
}

}  // namespace qz::services
