// The VnServ command line: install, stop or remove the service, run its work
// from a terminal, pulse the device-change event, or run as the service.
#ifndef QZ_SERVICES_VNSERV_VNSERV_PROGRAM_H_
#define QZ_SERVICES_VNSERV_VNSERV_PROGRAM_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <ostream>

#include "services/launcher/service_status.h"
#include "services/launcher/service_unit.h"

namespace qz::services {

enum class VnServCommand { kInstall, kStop, kRemove, kDebug, kHidDevChange, kService };

// The first argument, when it begins with '-' or '/', names the command
// (compared without regard to case); anything else runs the service.
VnServCommand ParseVnServCommand(int argc, const char* const argv[]);

struct VnServProgram {
  std::ostream* out;
  ServiceUnit* unit;
  EventLog* event_log;
  std::filesystem::path run_folder;
  // This program's own path; nullopt with the errno in self_path_error when unknown.
  std::optional<std::filesystem::path> self_path;
  int self_path_error = 0;
  // Whether the service manager started this process.
  bool under_service_manager = false;
  // Runs the service work: `debug` for a run from a terminal.
  std::function<void(bool debug)> run_service;
};

// The text of an error entry in the event log: "QZHTTPServ error: <last_error>"
// and `text` on a line of its own.
std::string FormatErrorEvent(int last_error, std::string_view text);

// Carries out the command line; the process's exit code (always 0).
int RunVnServ(int argc, const char* const argv[], const VnServProgram& program);

}  // namespace qz::services

#endif  // QZ_SERVICES_VNSERV_VNSERV_PROGRAM_H_
