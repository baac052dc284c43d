/*
 * Exercises bounded reads, private writes and atomic replacement on a real file system, where
 * modes, links, FIFOs and folder rights decide the outcome. The writers return 0 or an errno
 * value, so a refusal is checked by its code and then by what is left on disk. Counting the
 * entries of a folder shows whether a temporary file was left behind. One case needs root, and
 * another is skipped for root.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/scoped_env.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadBoundedFileTest, ReadsARegularFileUpToItsBound) {
  testing::TempFolder temp;
  const fs::path file = temp.path() / "data";
  std::ofstream(file) << "12345";
  // The bound is inclusive: five bytes fit a bound of 5. With 4 the read is refused as a whole,
  // not cut to four bytes.
  EXPECT_EQ(ReadBoundedFile(file, 5), std::vector<uint8_t>({'1', '2', '3', '4', '5'}));
  EXPECT_EQ(ReadBoundedFile(file, 4), std::nullopt);
  fs::create_symlink(file, temp.path() / "link");
  EXPECT_EQ(ReadBoundedFile(temp.path() / "link", 5)->size(), 5u);

  std::ofstream(temp.path() / "empty");
  // An empty file gives an empty vector, so callers can tell it from the nullopt of a missing file
  // or a folder.
  EXPECT_EQ(ReadBoundedFile(temp.path() / "empty", 5), std::vector<uint8_t>());
  EXPECT_EQ(ReadBoundedFile(temp.path() / "missing", 5), std::nullopt);
  EXPECT_EQ(ReadBoundedFile(temp.path(), 1 << 20), std::nullopt);
  // A FIFO is refused without waiting for a writer.
  ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadBoundedFile(temp.path() / "fifo", 5), std::nullopt);
}

// /proc gives its files the size 0: they are read to their end all the same.
TEST(ReadBoundedFileTest, ReadsAProcessFileUpToTheBound) {
  const auto status = ReadBoundedFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(std::string(status->begin(), status->end()).rfind("Name:", 0), 0u);
  // The reported size of 0 would pass this bound, so the limit has to hold for the bytes actually
  // read.
  EXPECT_EQ(ReadBoundedFile("/proc/self/status", status->size() / 2), std::nullopt);
}

TEST(PrivateFileTest, ReplacesTheContentsReadableByTheUserAlone) {
  testing::TempFolder temp;
  const fs::path file = temp.path() / "a.pid";
  // Longer than the new text, so a write that did not cut the file would leave a visible tail.
  std::ofstream(file) << "an older and longer text";
  fs::permissions(file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(WritePrivateFile(file, "4242\n"), 0);
  EXPECT_EQ(testing::ReadWholeFile(file), "4242\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const fs::path fresh = temp.path() / "fresh";
  // Empty text still creates the file, with the same 0600 mode.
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

// Views the text without copying it, so the text must outlive the span. A temporary string built
// inside a call lasts until that whole expression ends, which is long enough for the writes here.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Counts direct entries only: a subfolder or a link counts as one, whatever lies behind it.
size_t EntriesIn(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFileTest, ReplacesTheTargetKeepingItsModeAndTheLinkToIt) {
  testing::TempFolder temp;
  const fs::path file = temp.path() / "picture.bmp";
  std::ofstream(file) << "an older and longer text";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(file, temp.path() / "link.bmp");

  // Renaming a new file onto the name given here would replace the link itself; the link has to be
  // resolved first so that the file behind it gets the text.
  ASSERT_EQ(WriteFileAtomically(temp.path() / "link.bmp", Bytes("new")), 0);
  EXPECT_EQ(testing::ReadWholeFile(file), "new");
  EXPECT_TRUE(fs::is_symlink(temp.path() / "link.bmp"));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A fixed umask makes the mode of a new file predictable: 0666 without the bits of 022 is 0644,
  // as expected below. The old mask is put back before the assertion, because a failing ASSERT
  // returns at once and would leave the whole process with the changed mask.
  const mode_t old_mask = ::umask(022);
  const int fresh = WriteFileAtomically(temp.path() / "fresh.bmp", Bytes(""));
  ::umask(old_mask);
  ASSERT_EQ(fresh, 0);
  EXPECT_EQ(testing::ReadWholeFile(temp.path() / "fresh.bmp"), "");
  EXPECT_EQ(fs::status(temp.path() / "fresh.bmp").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The three are picture.bmp, link.bmp and fresh.bmp.
  EXPECT_EQ(EntriesIn(temp.path()), 3u) << "no temporary file is left";
}

TEST(AtomicFileTest, ReplacesOnlyRegularFiles) {
  testing::TempFolder temp;
  fs::create_directory(temp.path() / "folder");
  ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(WriteFileAtomically(temp.path() / "folder", Bytes("x")), EISDIR);
  EXPECT_EQ(WriteFileAtomically(temp.path() / "fifo", Bytes("x")), EINVAL);
  EXPECT_TRUE(fs::is_fifo(temp.path() / "fifo"));
  EXPECT_NE(WriteFileAtomically(temp.path() / "missing" / "a", Bytes("x")), 0);
  // Just the folder and the FIFO: the failed writes added nothing.
  EXPECT_EQ(EntriesIn(temp.path()), 2u);
}

TEST(AtomicFileTest, AFileThatMayNotBeWrittenStays) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  testing::TempFolder temp;
  const fs::path file = temp.path() / "read-only";
  std::ofstream(file) << "kept";
  fs::permissions(file, fs::perms::owner_read);
  // The folder accepts new files, so a rename could have replaced this one despite its mode.
  // EACCES shows that the file's own write permission counts as well.
  EXPECT_EQ(WriteFileAtomically(file, Bytes("x")), EACCES);
  EXPECT_EQ(testing::ReadWholeFile(file), "kept");
  EXPECT_EQ(EntriesIn(temp.path()), 1u);
}

TEST(AtomicFileTest, ALinkIsFollowedToANameWithNoFileYet) {
  testing::TempFolder temp;
  const fs::path folder = temp.path() / "images";
  fs::create_directory(folder);
  fs::create_symlink(folder / "absolute.bmp", temp.path() / "absolute-link");
  // A relative link is read from its own folder: "chain" leads to "images/relative.bmp".
  fs::create_symlink("images/hop", temp.path() / "chain");
  // This second link is read from "images", where it lies. Resolving it from the folder of "chain"
  // would put relative.bmp one level too high.
  fs::create_symlink("relative.bmp", folder / "hop");

  for (const char* name : {"absolute-link", "chain"}) {
    ASSERT_EQ(WriteFileAtomically(temp.path() / name, Bytes(name)), 0) << name;
    EXPECT_TRUE(fs::is_symlink(temp.path() / name)) << name;
    EXPECT_EQ(testing::ReadWholeFile(temp.path() / name), name) << "the link's final target holds it";
  }
  // symlink_status does not follow links, so this holds only if a regular file now stands at the
  // final name itself.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "absolute.bmp")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "relative.bmp")));

  // Two links that name each other never reach a file, so following them has to end with an error.
  fs::create_symlink("loop-b", temp.path() / "loop-a");
  fs::create_symlink("loop-a", temp.path() / "loop-b");
  EXPECT_EQ(WriteFileAtomically(temp.path() / "loop-a", Bytes("x")), ELOOP);
  EXPECT_TRUE(fs::is_symlink(temp.path() / "loop-a"));
}

// Serves as both user and group id, for the thread and for the file it owns.
constexpr uid_t kNobody = 65534;

// Runs `work` on a thread of its own whose file accesses are those of the
// user nobody: once a thread's file-system user is no longer root, the kernel
// lets it pass over no file mode. Other threads keep root's rights.
template <typename Work>
void AsNobody(Work work) {
  // The thread is joined at once, so `work` may use the caller's locals by reference and is
  // finished when this returns.
  std::thread([&] {
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    // setfsuid reports no failure; it returns the id in force before the call. Passing the invalid
    // id -1 changes nothing and so reads the current id back. A failed ASSERT leaves the lambda
    // before `work` could run with root's rights.
    ASSERT_EQ(static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))), kNobody);
    work();
  }).join();
}

// A file the caller may write in a folder it may not add to or rename in:
// it is written in place, as a plain write would, and no temporary file is
// left behind. Past a size limit the old contents stay whole.
TEST(AtomicFileTest, AWritableFileInAFolderThatRefusesNewFilesIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  struct Case {
    const char* name;
    fs::perms folder_mode;
    uid_t file_owner;
    fs::perms file_mode;
  };
  // In the first case nobody owns the file but cannot add entries to root's 0755 folder. In the
  // second anyone may add files, but the sticky bit keeps nobody from renaming over a file that
  // root owns.
  const Case cases[] = {
      {"a folder root owns", fs::perms(0755), kNobody, fs::perms(0644)},
      {"a shared sticky folder", fs::perms(01777), 0, fs::perms(0666)},
  };
  testing::TempFolder temp;
  // Other users must be able to pass through the temporary folder, or nobody could not reach the
  // files below it.
  fs::permissions(temp.path(), fs::perms(0755));
  for (const Case& c : cases) {
    const fs::path folder = temp.path() / c.name;
    fs::create_directory(folder);
    // Set in a step of its own, because the umask cuts the mode of a newly created folder.
    fs::permissions(folder, c.folder_mode);
    const fs::path file = folder / "picture.bmp";
    const std::string old_text(16, 'o');
    std::ofstream(file) << old_text;
    ASSERT_EQ(::chown(file.c_str(), c.file_owner, c.file_owner), 0);
    fs::permissions(file, c.file_mode);

    AsNobody([&] {
      {
        // The 16 old bytes fit under 64 but the 128 new ones do not, so emptying the file before
        // finding that out would lose the old text. The inner block ends the limit's life before
        // the next write.
        testing::FileSizeLimit limit(64);
        EXPECT_EQ(WriteFileAtomically(file, Bytes(std::string(128, 'n'))), EFBIG) << c.name;
      }
      EXPECT_EQ(testing::ReadWholeFile(file), old_text) << c.name << ": nothing is written that cannot fit";
      EXPECT_EQ(WriteFileAtomically(file, Bytes("new")), 0) << c.name;
    });
    EXPECT_EQ(testing::ReadWholeFile(file), "new") << c.name;
    EXPECT_EQ(fs::status(file).permissions(), c.file_mode) << c.name;
    EXPECT_EQ(EntriesIn(folder), 1u) << c.name << ": no temporary file is left";
  }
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
  // Unlike a FIFO, a folder at the name is not replaced.
  EXPECT_EQ(WritePrivateFile(temp.path() / "folder", "1"), EISDIR);
  EXPECT_EQ(EntriesIn(temp.path()), 2u);
}

}  // namespace
}  // namespace qz::platform
