#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>

#include "testing/scoped_env.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadBoundedFileTest, ReadsARegularFileUpToItsBound) {
  testing::TempFolder temp;
  const fs::path file = temp.path() / "data";
  std::ofstream(file) << "12345";
  EXPECT_EQ(ReadBoundedFile(file, 5), std::vector<uint8_t>({'1', '2', '3', '4', '5'}));
  EXPECT_EQ(ReadBoundedFile(file, 4), std::nullopt);
  fs::create_symlink(file, temp.path() / "link");
  EXPECT_EQ(ReadBoundedFile(temp.path() / "link", 5)->size(), 5u);

  std::ofstream(temp.path() / "empty");
  EXPECT_EQ(ReadBoundedFile(temp.path() / "empty", 5), std::vector<uint8_t>());
  EXPECT_EQ(ReadBoundedFile(temp.path() / "missing", 5), std::nullopt);
  EXPECT_EQ(ReadBoundedFile(temp.path(), 1 << 20), std::nullopt);
  // A FIFO is refused without waiting for a writer.
  ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadBoundedFile(temp.path() / "fifo", 5), std::nullopt);
}

TEST(PrivateFileTest, ReplacesTheContentsReadableByTheUserAlone) {
  testing::TempFolder temp;
  const fs::path file = temp.path() / "a.pid";
  std::ofstream(file) << "an older and longer text";
  fs::permissions(file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(WritePrivateFile(file, "4242\n"), 0);
  EXPECT_EQ(testing::ReadWholeFile(file), "4242\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const fs::path fresh = temp.path() / "fresh";
  ASSERT_EQ(WritePrivateFile(fresh, ""), 0);
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PrivateFileTest, ASymlinkInItsPlaceIsRefused) {
  testing::TempFolder temp;
  const fs::path target = temp.path() / "elsewhere";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, temp.path() / "a.pid");
  EXPECT_EQ(WritePrivateFile(temp.path() / "a.pid", "4242\n"), ELOOP);
  EXPECT_EQ(testing::ReadWholeFile(target), "kept");
  EXPECT_NE(WritePrivateFile(temp.path() / "missing" / "a.pid", "1"), 0);
}

// A FIFO planted at the name would hold an open for writing until a reader
// came; the file replaces it instead, and a failed write leaves no
// temporary file behind.
TEST(PrivateFileTest, AFifoInItsPlaceIsReplacedWithoutWaiting) {
  testing::TempFolder temp;
  const fs::path file = temp.path() / "a.pid";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ASSERT_EQ(WritePrivateFile(file, "4242\n"), 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(testing::ReadWholeFile(file), "4242\n");

  fs::create_directory(temp.path() / "folder");
  EXPECT_EQ(WritePrivateFile(temp.path() / "folder", "1"), EISDIR);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace qz::platform
