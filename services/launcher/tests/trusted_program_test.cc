/*
 * Checks which programs the launcher agrees to run: an executable regular file is accepted only if
 * its owner and the permissions on it and on the folders above it keep other users from replacing
 * it. Success gives the resolved path; a refusal gives no path and sets the error number.
 */
#include "services/launcher/trusted_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

TEST(TrustedProgram, AcceptsAProtectedProgramAndResolvesLinks) {
  TempFolder temp;
  const auto program = temp.WriteFile("bin/tool", "", 0755);
  std::filesystem::create_symlink(program, temp.path() / "link");
  int error = 0;
  // The answer is the link's target, not the link, so a later change of the link does not affect
  // the path returned.
  EXPECT_EQ(TrustedProgramPath(temp.path() / "link", ::geteuid(), error), std::filesystem::canonical(program));
}

TEST(TrustedProgram, RefusesWhatAnotherUserCouldReplace) {
  TempFolder temp;
  struct Case {
    const char* what;
    std::filesystem::path program;
    int error;
  };
  // The folder is opened up only after the file is written; the file's own mode stays 0755.
  const auto open_folder = temp.WriteFile("open/tool", "", 0755);
  ::chmod(open_folder.parent_path().c_str(), 0777);
  const Case cases[] = {
      {"group-writable file", temp.WriteFile("a/tool", "", 0775), EACCES},
      {"world-writable folder", open_folder, EACCES},
      {"not executable", temp.WriteFile("b/tool", "", 0644), EACCES},
      {"a folder", temp.path(), EACCES},
      {"missing", temp.path() / "none", ENOENT},
      {"under /tmp", "/tmp", EACCES},
  };
  for (const auto& c : cases) {
    // Reset for each case, so an error left by the previous one cannot pass for this one's.
    int error = 0;
    EXPECT_EQ(TrustedProgramPath(c.program, ::geteuid(), error), std::nullopt) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(TrustedProgram, ARootOwnedStickyFolderAboveIsAccepted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a root-owned folder";
  TempFolder temp;
  // The open folder is not the program's direct parent: "own" lies between them with ordinary
  // permissions.
  const auto program = temp.WriteFile("shared/own/tool", "", 0755);
  ::chmod((temp.path() / "shared").c_str(), 01777);
  int error = 0;
  EXPECT_EQ(TrustedProgramPath(program, ::geteuid(), error), std::filesystem::canonical(program));
  // Without the sticky bit anyone could rename "own" away and put another in its place.
  ::chmod((temp.path() / "shared").c_str(), 0777);
  EXPECT_EQ(TrustedProgramPath(program, ::geteuid(), error), std::nullopt);
}

TEST(TrustedProgram, OwnerMustBeRootOrTheGivenUser) {
  if (::geteuid() == 0) GTEST_SKIP() << "root owns the test files";
  TempFolder temp;
  const auto program = temp.WriteFile("tool", "", 0755);
  int error = 0;
  // With 0 as the given user only root may own the file, and the test's own user does not.
  EXPECT_EQ(TrustedProgramPath(program, 0, error), std::nullopt);
  EXPECT_EQ(error, EACCES);
}

}  // namespace
}  // namespace qz::services
