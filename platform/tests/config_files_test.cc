/*
 * Checks which configuration files are found and where the user's folder lies, using real files in
 * a temporary folder. XDG_CONFIG_HOME points below that folder, so the files read as the user's
 * are the test's own, while the system folder is passed in as an argument.
 */
#include "platform/config_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/xdg.h"
#include "testing/scoped_env.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

TEST(ConfigFilesTest, ReadsTheSystemFileThenTheUsersOfThoseThatExist) {
  testing::TempFolder temp;
  testing::ScopedEnv env;
  env.Set("XDG_CONFIG_HOME", (temp.path() / "user").string());
  const fs::path system = temp.path() / "etc";
  fs::create_directories(system);
  fs::create_directories(temp.path() / "user" / "QZTabletSign");

  // Both folders exist but neither holds the file: the result is an empty list, not entries
  // without text.
  EXPECT_TRUE(ReadConfigFiles("allowed-origins", system).empty());

  std::ofstream(system / "allowed-origins") << "https://a.example\n";
  std::ofstream(temp.path() / "user" / "QZTabletSign" / "allowed-origins") << "https://b.example\n";
  // One byte over the limit is enough for the text to be withheld.
  std::ofstream(system / "huge") << std::string(kConfigFileLimit + 1, 'x');
  const std::vector<ConfigFile> files = ReadConfigFiles("allowed-origins", system);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, system / "allowed-origins");
  EXPECT_EQ(files[0].text, "https://a.example\n");
  EXPECT_EQ(files[1].path, temp.path() / "user" / "QZTabletSign" / "allowed-origins");
  EXPECT_EQ(files[1].text, "https://b.example\n");

  const std::vector<ConfigFile> huge = ReadConfigFiles("huge", system);
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(huge[0].text, std::nullopt);  // there, but not read: counts as unreadable
}

TEST(ConfigDirTest, XdgConfigHomeOrTheHomesDotConfig) {
  testing::ScopedEnv env;
  env.Set("XDG_CONFIG_HOME", "/cfg");
  env.Set("HOME", "/home/signer");
  EXPECT_EQ(ConfigDir(), fs::path("/cfg/QZTabletSign"));
  // A relative XDG_CONFIG_HOME counts as if it were unset, so HOME decides the folder in both
  // remaining cases.
  env.Set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(ConfigDir(), fs::path("/home/signer/.config/QZTabletSign"));
  env.Set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(ConfigDir(), fs::path("/home/signer/.config/QZTabletSign"));
}

}  // namespace
}  // namespace qz::platform
