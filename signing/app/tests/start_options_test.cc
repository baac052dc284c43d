/*
 * Checks what the command line and the port variable turn into, and what the usage text says. The
 * first test runs a table of argument lists and port strings through ParseStartOptions and
 * compares the action, then the port or the error text, depending on that action. The second takes
 * the path from HttpReferenceBeside into UsageText twice, without and with a file at that path.
 */
#include "signing/app/start_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qz::app {
namespace {

using Action = StartOptions::Action;

TEST(StartOptionsTest, CommandLineAndPortVariable) {
  struct Case {
    std::vector<const char*> args;
    // nullptr stands for an unset variable; the first two rows expect the default port for it and
    // for an empty one alike.
    const char* port;
    Action action;
    // Compared for kRun rows alone; the 0 in the other rows is a filler.
    uint16_t expected_port;
  } cases[] = {
      {{}, nullptr, Action::kRun, 29999},
      {{}, "", Action::kRun, 29999},
      {{}, "29311", Action::kRun, 29311},
      {{}, "1", Action::kRun, 1},
      {{}, "65535", Action::kRun, 65535},
      {{"--display=:1"}, "8080", Action::kRun, 8080},  // the toolkit's own options pass
      {{}, "0", Action::kError, 0},
      {{}, "65536", Action::kError, 0},
      {{}, "-5", Action::kError, 0},
      {{}, "80x", Action::kError, 0},
      {{}, " 80", Action::kError, 0},
      {{}, "99999999999999999999", Action::kError, 0},
      {{"--help"}, "bad", Action::kHelp, 0},
      {{"--sync", "-h"}, nullptr, Action::kHelp, 0},
      {{"--version"}, "bad", Action::kVersion, 0},
  };
  for (const Case& c : cases) {
    // Parsing expects the program's name in argv[0], so the case's own arguments follow it.
    std::vector<const char*> argv{"QZTabletSign"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const StartOptions options =
        ParseStartOptions(static_cast<int>(argv.size()), argv.data(), c.port, 29999);
    EXPECT_EQ(options.action, c.action) << (c.port ? c.port : "(unset)");
    if (c.action == Action::kRun) {
      EXPECT_EQ(options.port, c.expected_port);
    }
    if (c.action == Action::kError) {
      EXPECT_NE(options.error.find("QZ_HTTP_PORT"), std::string::npos) << options.error;
      // Needs a port string, so a kError row must not have nullptr as its port.
      EXPECT_NE(options.error.find(c.port), std::string::npos) << options.error;
    }
  }
}

// --help names the HTTP reference where the install put it, else its place in
// the source; never a build folder's tool as if the install held it.
TEST(StartOptionsTest, UsageNamesTheReferenceTheInstallHolds) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "usage-prefix";
  const std::filesystem::path program = folder / "bin" / "QZTabletSign";
  const std::filesystem::path reference = HttpReferenceBeside(program);
  EXPECT_EQ(reference, folder / "share/doc/QZTabletSign/http-api.md");
  // A file left by an earlier run would make the reference look installed and spoil the next
  // check.
  std::filesystem::remove_all(folder);
  EXPECT_NE(UsageText(29999, reference).find("The HTTP interface: docs/http-api.md in the source tree\n"),
            std::string::npos);
  std::filesystem::create_directories(reference.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before
  // UsageText looks for it.
  std::ofstream(reference) << "# HTTP interface\n";
  const std::string usage = UsageText(29999, reference);
  EXPECT_NE(usage.find("The HTTP interface: " + reference.string() + "\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("http://127.0.0.1:29999/QZPenSign"), std::string::npos) << usage;
  EXPECT_NE(usage.find("(build/bin/vtablet; not installed)"), std::string::npos) << usage;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qz::app
