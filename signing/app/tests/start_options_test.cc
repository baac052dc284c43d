#include "signing/app/start_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz::app {
namespace {

using Action = StartOptions::Action;

TEST(StartOptionsTest, CommandLineAndPortVariable) {
  struct Case {
    std::vector<const char*> args;
    const char* port;
    Action action;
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
      EXPECT_NE(options.error.find(c.port), std::string::npos) << options.error;
    }
  }
}

}  // namespace
}  // namespace qz::app
