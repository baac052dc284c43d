/*
 * Pins down how a save path is cleaned up and how its folders are made. The string cases compare
 * exact results, while the folder cases work in a temporary directory and check both the return
 * code and what exists on disk afterwards. A trailing separator decides whether the last part of a
 * path counts as a folder.
 */
#include "fpimage/imagetool/save_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fpimage/imagetool/tests/test_files.h"

namespace qz::imagetool {
namespace {

TEST(ImageToolReplaceAllTest, ReplacesEveryOccurrenceWithoutRescanning) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  // Rescanning replaced text would never finish on "aaa" with "a" to "aa", and an empty search
  // string must leave the text unchanged.
  const Case cases[] = {
      {R"(C:\\img\\a)", R"(\\)", R"(\)", R"(C:\img\a)"},
      {R"(C:\img\a)", R"(\)", R"(\\)", R"(C:\\img\\a)"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "", "x", "abc"},
      {"abcabc", "bc", "", "aa"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ReplaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(ImageToolSavePathTest, BackslashesBecomeSingleSlashes) {
  EXPECT_EQ(NormaliseSavePath(R"(C:\img\a.bmp)"), "C:/img/a.bmp");
  // The run of three matters: replacing pairs in a single pass would still leave two slashes.
  EXPECT_EQ(NormaliseSavePath(R"(\\tmp\\x\\\a.bmp)"), "/tmp/x/a.bmp");
  EXPECT_EQ(NormaliseSavePath("/tmp//x///a.bmp"), "/tmp/x/a.bmp");
  EXPECT_EQ(NormaliseSavePath("a.bmp"), "a.bmp");
}

TEST(ImageToolDirectoryChainTest, CreatesEveryMissingFolderUpToTheLastSeparator) {
  testing::TempFolder temp;
  const std::string base = temp.path().string();
  EXPECT_EQ(CreateDirectoryChain(base + "/a/b/c/"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "a/b/c"));
  EXPECT_EQ(CreateDirectoryChain(base + "/a/b/c/"), 0) << "existing folders are fine";

  EXPECT_EQ(CreateDirectoryChain(base + "/d/e"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "d"));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "d/e")) << "nothing after the last separator is created";
}

TEST(ImageToolDirectoryChainTest, ReportsPathsWithoutSeparatorAndFailedCreation) {
  // Without a separator there is no folder to create, which is reported as -2, apart from the -1
  // for a failed creation.
  EXPECT_EQ(CreateDirectoryChain("plain-name"), -2);
  EXPECT_EQ(CreateDirectoryChain(""), -2);

  testing::TempFolder temp;
  // The temporary stream closes at the end of this statement, leaving a regular file where the
  // chain needs a folder.
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_EQ(CreateDirectoryChain(temp.path().string() + "/file/sub/"), -1);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "file/sub"));
}

}  // namespace
}  // namespace qz::imagetool
