/*
 * Checks that a private file ends up with the new text alone and mode 0600, even over an older
 * file, and that a symlink at its name is refused.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/tests/scoped_env.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFileTest, ReplacesTheContentsReadableByTheUserAlone) {
  ScopedTempDir temp;
  const fs::path file = temp.path() / "a.pid";
  std::ofstream(file) << "an older and longer text";
  // Starting from 0644 shows that an existing file's mode is narrowed, not kept.
  fs::permissions(file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(WritePrivateFile(file, "4242\n"), 0);
  EXPECT_EQ(ReadWholeFile(file), "4242\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const fs::path fresh = temp.path() / "fresh";
  ASSERT_EQ(WritePrivateFile(fresh, ""), 0);
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PrivateFileTest, ASymlinkInItsPlaceIsRefused) {
  ScopedTempDir temp;
  const fs::path target = temp.path() / "elsewhere";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, temp.path() / "a.pid");
  EXPECT_EQ(WritePrivateFile(temp.path() / "a.pid", "4242\n"), ELOOP);
  // The error code alone would not show whether the target had been emptied before the refusal.
  EXPECT_EQ(ReadWholeFile(target), "kept");
  EXPECT_NE(WritePrivateFile(temp.path() / "missing" / "a.pid", "1"), 0);
}

}  // namespace
}  // namespace qz::platform
