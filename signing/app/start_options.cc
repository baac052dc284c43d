/*
 * Turns the command line and the value of the port variable into one StartOptions, and builds the
 * help text. Parsing prints nothing and ends nothing: the outcome is an action, with an error
 * message where one applies, for the caller to act on. The path function supplies the reference
 * that the help text names when the file is there.
 */
#include "signing/app/start_options.h"

#include <charconv>
#include <cstring>

namespace qz::app {

// Of the help and version options the first one given decides; other arguments are passed over.
// Both return before the port is looked at, so port is still 0 with those actions.
StartOptions ParseStartOptions(int argc, const char* const* argv, const char* port_value, uint16_t default_port) {
  StartOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      options.action = StartOptions::Action::kHelp;
      return options;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      options.action = StartOptions::Action::kVersion;
      return options;
    }
  }
  options.port = default_port;
  if (port_value == nullptr || *port_value == '\0') return options;
  const char* end = port_value + std::strlen(port_value);
  unsigned port = 0;
  // from_chars skips no spaces and takes no sign, and stop shows where the digits ended: "8080x"
  // parses as 8080 but stops before the x, so it is refused. Reading into an unsigned lets 70000
  // parse and fail the range check, instead of wrapping to 4464 in 16 bits.
  const auto [stop, status] = std::from_chars(port_value, end, port);
  if (status != std::errc() || stop != end || port < 1 || port > 65535) {
    options.action = StartOptions::Action::kError;
    options.error = std::string(kPortVariable) + " must be a port number from 1 to 65535, not \"" + port_value + "\"";
    return options;
  }
  options.port = static_cast<uint16_t>(port);
  return options;
}

// Works on the path's text alone: /usr/bin/QZTabletSign loses its last two parts, leaving /usr,
// and gives /usr/share/doc/QZTabletSign/http-api.md.
std::filesystem::path HttpReferenceBeside(const std::filesystem::path& program) {
  return program.parent_path().parent_path() / "share" / "doc" / "QZTabletSign" / "http-api.md";
}

std::string UsageText(uint16_t default_port, const std::filesystem::path& reference) {
  const std::string port = std::to_string(default_port);
  std::error_code error;
  // With the error code passed in, a missing or unreadable path yields false rather than an
  // exception, so help can still be printed.
  const std::string reference_place = std::filesystem::is_regular_file(reference, error)
                                          ? reference.string()
                                          : std::string("docs/http-api.md in the source tree");
  return "Usage: QZTabletSign [--help] [--version]\n"
         "\n"
         "The signing program: serves web pages on http://127.0.0.1:" + port + "/QZPenSign, opens a signing\n"
         "window on the desktop for each session, reads the USB signature tablet and returns the\n"
         "signature as an image. One instance runs per user session: starting it again ends the\n"
         "running one. It needs a display (DISPLAY or WAYLAND_DISPLAY).\n"
         "\n"
         "The HTTP interface: " + reference_place + "\n"
         "\n"
         "Environment:\n"
         "  QZ_HTTP_PORT=<port>           serve on another port (tests)\n"
         "  QZ_TRACE=1                    trace requests and sessions on standard error\n"
         "  QZ_VIRTUAL_TABLET=<id>:<path> a simulated tablet on that UNIX socket, played by the vtablet\n"
         "                                tool of the source tree (build/bin/vtablet; not installed)\n"
         "  LUMFPSCAN_VIRTUAL=<folder>    a simulated fingerprint scanner with the images of the folder\n"
         "\n"
         "Logs are written in $XDG_STATE_HOME/QZTabletSign (~/.local/state/QZTabletSign).\n";
}

}  // namespace qz::app
