#include "platform/state_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "testing/scoped_env.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

class StateLogTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.Set("XDG_STATE_HOME", temp_.path().string()); }

  testing::ScopedEnv env_;
  testing::TempFolder temp_;
};

TEST_F(StateLogTest, FirstLineIsWrittenOnlyByTheCallThatCreatesTheLog) {
  ASSERT_TRUE(AppendStateLog("a.log", "one\n", "head\n"));
  ASSERT_TRUE(AppendStateLog("a.log", "two\n", "head\n"));
  EXPECT_EQ(testing::ReadWholeFile(*StateFilePath("a.log")), "head\none\ntwo\n");
}

TEST_F(StateLogTest, AFolderRemovedAfterItWasCheckedIsMadeAgain) {
  ASSERT_TRUE(AppendStateLog("a.log", "one\n"));
  fs::remove_all(StateFilePath("a.log")->parent_path());
  ASSERT_TRUE(AppendStateLog("a.log", "two\n"));
  EXPECT_EQ(testing::ReadWholeFile(*StateFilePath("a.log")), "two\n");
  EXPECT_EQ(fs::status(StateFilePath("a.log")->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The log stays open between lines; once its path names another file or
// none, the next line goes to a new log at the path, headed by its first line.
TEST_F(StateLogTest, ALogMovedAwayWhileOpenStartsAnewAtItsPath) {
  const fs::path log = *StateFilePath("a.log");
  const fs::path aside = temp_.path() / "aside.log";
  const std::function<void()> moves[] = {
      [&] { fs::rename(log, aside); },
      [&] { fs::remove(log); },
      [&] {  // replaced by another file
        fs::rename(log, aside);
        std::ofstream(log) << "other\n";
      },
  };
  for (size_t i = 0; i < std::size(moves); ++i) {
    SCOPED_TRACE(i);
    fs::remove(log);
    fs::remove(aside);
    ASSERT_TRUE(AppendStateLog("a.log", "one\n", "head\n"));
    moves[i]();
    ASSERT_TRUE(AppendStateLog("a.log", "two\n", "head\n"));
    EXPECT_EQ(testing::ReadWholeFile(log), i == 2 ? "other\ntwo\n" : "head\ntwo\n");
    if (i != 1) {
      EXPECT_EQ(testing::ReadWholeFile(aside), "head\none\n");
    }
  }
}

TEST_F(StateLogTest, ALogThatIsASymlinkIsRefused) {
  const fs::path target = temp_.path() / "elsewhere";
  std::ofstream(target) << "kept";
  const fs::path log = *StateFilePath("a.log");
  fs::create_directories(log.parent_path());
  fs::create_symlink(target, log);
  EXPECT_FALSE(AppendStateLog("a.log", "line\n"));
  // Also when it replaces a log that was open.
  ASSERT_TRUE(AppendStateLog("b.log", "line\n"));
  fs::remove(*StateFilePath("b.log"));
  fs::create_symlink(target, *StateFilePath("b.log"));
  EXPECT_FALSE(AppendStateLog("b.log", "line\n"));
  EXPECT_EQ(testing::ReadWholeFile(target), "kept");
}

TEST_F(StateLogTest, AFullLogBecomesTheOlderGenerationAndANewOneStarts) {
  const fs::path log = *StateFilePath("a.log");
  const fs::path older = log.string() + kOlderLogSuffix;
  fs::create_directories(log.parent_path());
  const std::string full = std::string(kLogSizeLimit - 5, 'x');
  std::ofstream(log) << full;
  std::ofstream(older) << "oldest\n";
  ASSERT_TRUE(AppendStateLog("a.log", "1234\n", "head\n"));
  EXPECT_EQ(fs::file_size(log), kLogSizeLimit);  // a log may reach the limit
  ASSERT_TRUE(AppendStateLog("a.log", "next\n", "head\n"));
  EXPECT_EQ(testing::ReadWholeFile(log), "head\nnext\n");
  EXPECT_EQ(testing::ReadWholeFile(older), full + "1234\n");  // the one before it is replaced
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(AppendLogFile(log, std::string(kLogSizeLimit, 'y')));
  EXPECT_EQ(fs::file_size(log), kLogSizeLimit);  // a line as long as the limit fills a new file
  EXPECT_EQ(testing::ReadWholeFile(older), "head\nnext\n");
}

// The rename replaces a symlink at the older generation's path without
// writing through it; where the log cannot be moved aside at all it is
// emptied in place, so it still keeps to the limit.
TEST_F(StateLogTest, AnOlderGenerationPathThatIsNoFileIsNotFollowed) {
  const fs::path log = *StateFilePath("a.log");
  const fs::path older = log.string() + kOlderLogSuffix;
  const fs::path target = temp_.path() / "elsewhere";
  fs::create_directories(log.parent_path());
  std::ofstream(target) << "kept";
  fs::create_symlink(target, older);
  std::ofstream(log) << std::string(kLogSizeLimit, 'x');
  ASSERT_TRUE(AppendStateLog("a.log", "one\n"));
  EXPECT_FALSE(fs::is_symlink(older));
  EXPECT_EQ(fs::file_size(older), kLogSizeLimit);
  EXPECT_EQ(testing::ReadWholeFile(target), "kept");

  fs::remove(older);
  fs::create_directories(older / "inside");
  std::ofstream(log, std::ios::app) << std::string(kLogSizeLimit, 'x');
  ASSERT_TRUE(AppendStateLog("a.log", "two\n"));
  EXPECT_EQ(testing::ReadWholeFile(log), "two\n");
}

TEST_F(StateLogTest, TrimRemovesOnlyLogsOverTheLimit) {
  ASSERT_TRUE(AppendStateLog("a.log", "12345"));
  TrimStateLog("a.log", 5);
  EXPECT_TRUE(fs::exists(*StateFilePath("a.log")));
  TrimStateLog("a.log", 4);
  EXPECT_FALSE(fs::exists(*StateFilePath("a.log")));
}

}  // namespace
}  // namespace qz::platform
