/*
 * Checks how the launcher finds the program it starts: a registration file under
 * etc/qzhttpserv/app-paths is tried first, then a list of fallback paths. The fixture roots the
 * search in a temporary folder, so a test "installs" a program by writing a file there. The log
 * lives in a second folder, and its text shows which step failed and with what error number.
 * FindProgram runs the whole search, while GetAppPathFromReg is called where the registration step
 * alone matters.
 */
#include "services/launcher/program_search.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "services/launcher/service_log.h"
#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

class ProgramSearchTest : public ::testing::Test {
 protected:
  std::string LogText() {
    std::ifstream in(log_.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFolder root_;
  TempFolder log_folder_;
  base::ManualClock clock_;
  // Built from the folder and clock above, so it must stay declared after them: members are
  // initialised in declaration order.
  ServiceLog log_{log_folder_.path(), clock_};
  ProgramSearch search_ = DefaultProgramSearch(root_.path(), root_.path() / "opt/Telvor HTTP Setup/bin");
};

TEST_F(ProgramSearchTest, WithoutRegistrationTheFirstInstalledFallbackIsFound) {
  const auto doc_cam = root_.WriteFile("opt/Telvor Doc Cam HTTP Service/QZDocCam", "", 0755);
  EXPECT_EQ(FindProgram(search_, log_, false), doc_cam);
  // Installed second yet found first: the order of the fallback list decides, not the order of
  // installation.
  const auto signing = root_.WriteFile("opt/Telvor HTTP Setup/bin/QZTabletSign", "", 0755);
  EXPECT_EQ(FindProgram(search_, log_, false), signing);
  // A missing registration logs the open failure with ENOENT right after the text.
  EXPECT_NE(LogText().find("RegOpenKeyEx failerror is 0x2\r\n"), std::string::npos);
}

TEST_F(ProgramSearchTest, RegistrationNamingAMissingFileFallsBack) {
  root_.WriteFile("etc/qzhttpserv/app-paths/QZHTTPSetup", (root_.path() / "gone").string() + "\n");
  const auto signing = root_.WriteFile("opt/Telvor HTTP Setup/bin/QZTabletSign", "", 0755);
  EXPECT_EQ(FindProgram(search_, log_, true), signing);
  const std::string text = LogText();
  EXPECT_NE(text.find("OpenKey\r\n"), std::string::npos);
  EXPECT_NE(text.find("APP no exist\r\n"), std::string::npos);
  EXPECT_NE(text.find(signing.string() + "\r\n"), std::string::npos);  // the found path, logged
}

TEST_F(ProgramSearchTest, RegisteredProgramWinsOverFallbacks) {
  const auto registered = root_.WriteFile("custom/QZTabletSign", "", 0755);
  root_.WriteFile("etc/qzhttpserv/app-paths/QZHTTPSetup", registered.string() + "\n");
  root_.WriteFile("opt/Telvor HTTP Setup/bin/QZTabletSign", "", 0755);
  EXPECT_EQ(FindProgram(search_, log_, false), registered);
  // On success the logged number is not an error but the path's length plus one: a path of 40
  // characters is logged as 0x29.
  const auto size = static_cast<unsigned>(registered.string().size() + 1);
  char expected[64];
  std::snprintf(expected, sizeof expected, "RegQueryValueEx error is 0x%x\r\n", size);
  EXPECT_NE(LogText().find(expected), std::string::npos);
}

TEST_F(ProgramSearchTest, UnsafeOrOversizedRegistrationIsRefused) {
  const auto registered = root_.WriteFile("custom/QZTabletSign", "", 0755);
  // Mode 0666 lets other users rewrite the registration, so it is refused although the program it
  // names is fine.
  root_.WriteFile("etc/qzhttpserv/app-paths/QZHTTPSetup", registered.string(), 0666);
  EXPECT_EQ(GetAppPathFromReg(search_, log_, false), std::nullopt);
  EXPECT_NE(LogText().find("RegOpenKeyEx failerror is 0xd\r\n"), std::string::npos);  // EACCES

  // A value of exactly kAppPathMax characters is already too long.
  root_.WriteFile("etc/qzhttpserv/app-paths/QZHTTPSetup", std::string(kAppPathMax, 'a'), 0644);
  EXPECT_EQ(GetAppPathFromReg(search_, log_, false), std::nullopt);
  EXPECT_NE(LogText().find("RegQueryValueEx failerror is 0x24\r\n"), std::string::npos);  // ENAMETOOLONG
}

TEST_F(ProgramSearchTest, NothingInstalledFindsNothing) {
  EXPECT_EQ(FindProgram(search_, log_, true), std::nullopt);
}

// The signing program is looked for beside the service program, wherever the
// install put both; a service that does not know its own folder skips that place.
TEST_F(ProgramSearchTest, SigningProgramIsLookedForBesideTheServiceProgram) {
  const auto signing = root_.WriteFile("usr/local/bin/QZTabletSign", "", 0755);
  EXPECT_EQ(FindProgram(DefaultProgramSearch(root_.path(), signing.parent_path()), log_, false), signing);
  // The same file is not found through search_, whose program folder is a different one and holds
  // nothing here.
  EXPECT_EQ(FindProgram(search_, log_, false), std::nullopt);
  // An empty folder joined with a file name would give a relative path.
  for (const auto& fallback : DefaultProgramSearch(root_.path(), "").fallbacks)
    EXPECT_TRUE(fallback.is_absolute()) << fallback;  // never a lookup in the current folder
}

}  // namespace
}  // namespace qz::services
