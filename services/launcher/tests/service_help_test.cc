/*
 * Checks the command-line questions a service program answers before doing its work: whether help
 * or the version is asked for, and what each then prints. Both questions are tested with tables of
 * whole argument lists, program name first, because only the position right after that name
 * counts.
 */
#include "services/launcher/service_help.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz::services {
namespace {

// A later "--help" does not count, and the match is on the whole word: "-hx" is no request
// although it begins with "-h".
TEST(ServiceHelpTest, OnlyAHelpRequestAsFirstArgumentAsksForHelp) {
  struct Case {
    std::vector<const char*> argv;
    bool help;
  } cases[] = {{{"VnServ"}, false},          {{"VnServ", "--help"}, true}, {{"VnServ", "-h"}, true},
               {{"VnServ", "/?"}, true},     {{"VnServ", "-?"}, true},     {{"VnServ", "-help"}, true},
               {{"VnServ", "-install"}, false}, {{"VnServ", "-debug", "--help"}, false},
               {{"Stylvo", "-hx"}, false}};
  for (const Case& c : cases)
    EXPECT_EQ(AsksForHelp(static_cast<int>(c.argv.size()), c.argv.data()), c.help) << c.argv.back();
}

// Further arguments after "--version" are ignored, but the single-dash spelling is not accepted.
TEST(ServiceHelpTest, OnlyVersionAsFirstArgumentAsksForTheVersion) {
  struct Case {
    std::vector<const char*> argv;
    bool version;
  } cases[] = {{{"VnServ"}, false}, {{"VnServ", "--version"}, true}, {{"Stylvo", "--version", "-i"}, true},
               {{"VnServ", "-version"}, false}, {{"Stylvo", "-i", "--version"}, false}};
  for (const Case& c : cases)
    EXPECT_EQ(AsksForVersion(static_cast<int>(c.argv.size()), c.argv.data()), c.version) << c.argv.back();
  EXPECT_EQ(ServiceVersionText("Stylvo"), "Stylvo 1.0.0\n");
}

TEST(ServiceHelpTest, TextNamesTheProgramItsOptionsAndWhereItLooks) {
  const std::string text = ServiceHelpText("VnServ", "  -install   write the unit\n",
                                           DefaultProgramSearch("/", "/opt/Telvor HTTP Setup/bin"));
  // The last part spans two list entries, so it also pins their order: the signing program comes
  // before the page viewer.
  for (const char* part :
       {"Usage: VnServ", "\"QZHTTPServ\"", "  -install   write the unit\n",
        "Installing writes the unit file /etc/systemd/system/QZHTTPServ.service and removing deletes it",
        "packaged unit file, <prefix>/lib/systemd/system/QZHTTPServ.service", "/var/log/qzhttpserv/vnserv.log",
        "first line of /etc/qzhttpserv/app-paths/QZHTTPSetup,\n",
        "exists:\n  /opt/Telvor HTTP Setup/bin/QZTabletSign\n  /opt/Telvor Page View"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace qz::services
