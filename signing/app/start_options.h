// What the signing program is asked to do when it starts: its own command-line
// options (--help, --version; the toolkit takes its own options later) and the
// HTTP port, which QZ_HTTP_PORT may move for tests. A value that cannot be used
// is an error with a message, never a silent fallback.
#ifndef QZ_SIGNING_APP_START_OPTIONS_H_
#define QZ_SIGNING_APP_START_OPTIONS_H_

#include <cstdint>
#include <filesystem>
#include <string>

namespace qz::app {

inline constexpr char kPortVariable[] = "QZ_HTTP_PORT";

struct StartOptions {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  uint16_t port = 0;
  std::string error;  // with kError: what is wrong, for the user
};

// `port_value` is the value of QZ_HTTP_PORT, or null when it is unset; unset
// or empty keeps `default_port`. --help (-h) and --version win over a bad port.
StartOptions ParseStartOptions(int argc, const char* const* argv, const char* port_value, uint16_t default_port);

// Where the install puts the HTTP reference, from the program's own path:
// <bin>/../share/doc/QZTabletSign/http-api.md.
std::filesystem::path HttpReferenceBeside(const std::filesystem::path& program);

// The text --help prints. It names `reference` when that file exists (an
// install or a build tree holds it), else the reference's place in the source.
std::string UsageText(uint16_t default_port, const std::filesystem::path& reference);

}  // namespace qz::app

#endif  // QZ_SIGNING_APP_START_OPTIONS_H_
