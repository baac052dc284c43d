/*
 * Checks how the state folder is chosen, created and guarded, and when a runtime folder is
 * reported. The fixture points both XDG_STATE_HOME and HOME into a temporary folder, which keeps
 * the tests away from the user's own state; a test then changes the variables or puts something in
 * the folder's place before it calls StateDir. A refusal shows as nullopt, and an accepted folder
 * has to end up with mode 0700.
 */
#include "platform/xdg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "testing/scoped_env.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

// lstat describes the path itself, so a symlink would not pass for its target; the mask keeps the
// set-id and sticky bits along with the permissions.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class StateDirTest : public ::testing::Test {
 protected:
  StateDirTest() {
    env_.Set("XDG_STATE_HOME", (temp_.path() / "state").string());
    env_.Set("HOME", (temp_.path() / "home").string());
  }

  fs::path expected() const { return temp_.path() / "state" / "QZTabletSign"; }

  // Declared before `env_`, hence destroyed after it: the variables are back before the folder
  // they point into is removed.
  testing::TempFolder temp_;
  testing::ScopedEnv env_;
};

TEST_F(StateDirTest, CreatesPrivateFolderAndParentsUnderXdgStateHome) {
  env_.Set("XDG_STATE_HOME", (temp_.path() / "a" / "b").string());
  const auto dir = StateDir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, temp_.path() / "a" / "b" / "QZTabletSign");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(ModeOf(*dir), 0700u);
  EXPECT_EQ(StateDir(), dir) << "a second call accepts the folder it made";
}

TEST_F(StateDirTest, FallsBackToHomeWhenXdgStateHomeIsUnusable) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/state")}) {
    env_.Set("XDG_STATE_HOME", value);
    const auto dir = StateDir();
    ASSERT_TRUE(dir.has_value()) << value.value_or("(unset)");
    EXPECT_EQ(*dir, temp_.path() / "home" / ".local" / "state" / "QZTabletSign");
    EXPECT_EQ(ModeOf(*dir), 0700u);
  }
}

TEST_F(StateDirTest, ModeIsExactlyPrivateWhateverTheUmask) {
  // Under this mask a folder requested with 0700 comes out as 0700 & ~0277 = 0500, so the
  // requested mode alone is not enough. The mask is process-wide and is restored before an
  // assertion can return.
  const mode_t old_umask = umask(0277);
  const auto dir = StateDir();
  umask(old_umask);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(ModeOf(*dir), 0700u);
}

TEST_F(StateDirTest, TightensLooseModeOfExistingFolder) {
  fs::create_directories(expected());
  ASSERT_EQ(chmod(expected().c_str(), 0755), 0);
  ASSERT_EQ(StateDir(), expected());
  EXPECT_EQ(ModeOf(expected()), 0700u);
}

TEST_F(StateDirTest, RefusesSymlinkEvenToOwnFolder) {
  fs::create_directories(temp_.path() / "elsewhere");
  fs::create_directories(temp_.path() / "state");
  fs::create_directory_symlink(temp_.path() / "elsewhere", expected());
  EXPECT_EQ(StateDir(), std::nullopt);
}

TEST_F(StateDirTest, RefusesFileInThePlaceOfTheFolder) {
  fs::create_directories(temp_.path() / "state");
  std::ofstream(expected()) << "not a folder";
  EXPECT_EQ(StateDir(), std::nullopt);
}

TEST_F(StateDirTest, RefusesFolderOwnedByAnotherUser) {
  fs::create_directories(expected());
  // The mode is made right so that the owner is the one thing left to refuse.
  ASSERT_EQ(chmod(expected().c_str(), 0700), 0);
  if (chown(expected().c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "giving a folder away needs root";
  }
  EXPECT_EQ(StateDir(), std::nullopt);
}

TEST(RuntimeDirTest, OnlyAnAbsoluteXdgRuntimeDir) {
  testing::ScopedEnv env;
  env.Set("XDG_RUNTIME_DIR", "/run/user/1234");
  EXPECT_EQ(RuntimeDir(), fs::path("/run/user/1234"));
  env.Set("XDG_RUNTIME_DIR", "run/user/1234");
  EXPECT_EQ(RuntimeDir(), std::nullopt);
  env.Set("XDG_RUNTIME_DIR", "");
  EXPECT_EQ(RuntimeDir(), std::nullopt);
  env.Set("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(RuntimeDir(), std::nullopt);
}

}  // namespace
}  // namespace qz::platform
