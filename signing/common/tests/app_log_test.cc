/*
 * Runs the log functions against real files in a temporary state folder and compares what the
 * files hold afterwards. The cases cover the shape of entries, writers on several threads,
 * trimming, starting anew at the size limit and a state folder that cannot be used. Tests that
 * need an existing log write it directly, after creating its folder, since no earlier call has
 * done so.
 */
#include "signing/common/app_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "testing/scoped_env.h"

namespace qz::signing {
namespace {

namespace fs = std::filesystem;

class AppLogTest : public ::testing::Test {
 protected:
  // Dereferences the path unchecked, so call it only while the state folder is usable.
  std::string ReadLog() { return qz::testing::ReadWholeFile(*AppLogPath()); }

  // Must stay declared before root_, which is initialised from it.
  qz::testing::TempStateHome state_;
  const fs::path root_ = state_.path();
};

// Ends in a blank, as the stamp does, and takes one or two digits because the fields are not
// padded.
const std::string kStamp = R"(\d{4}/\d{1,2}/\d{1,2}-\d{1,2}:\d{1,2}:\d{1,2} )";

TEST_F(AppLogTest, NewLogStartsWithStampLineAndCodesFollowText) {
  ASSERT_EQ(WriteAppLog("QZInitialize \n"), 0);
  ASSERT_EQ(WriteAppLog("open tablet failed", 5), 0);
  EXPECT_EQ(AppLogPath()->filename(), "QZTabletSignexe.log");
  const std::regex expected(kStamp + "\n" +                 // the new file's first line: the stamp alone
                            kStamp + "QZInitialize \n\n" +  // code 0: text, then "\n"
                            kStamp + "open tablet failed   5\r\n\n");
  // regex_match must cover the whole file, so a surplus line fails too.
  EXPECT_TRUE(std::regex_match(ReadLog(), expected)) << ReadLog();
}

// Also when the log starts anew while they write: it does so once, and keeps
// every line written after that whole.
TEST_F(AppLogTest, ConcurrentWritersNeverOverwriteEachOther) {
  constexpr int kThreads = 4, kLines = 250;
  for (const bool nearly_full : {false, true}) {
    SCOPED_TRACE(nearly_full);
    fs::remove(*AppLogPath());
    if (nearly_full) {
      fs::create_directories(AppLogPath()->parent_path());
      // Leaves about 10000 bytes of room. The threads write 1000 lines of at least 31 bytes, so
      // the limit is surely crossed, but they come nowhere near filling a second log.
      std::ofstream(*AppLogPath()) << std::string(kAppLogLimit - 10000, 'x') << "\n";
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) WriteAppLog("thread " + std::to_string(t) + " line " + std::to_string(i));
      });
    for (auto& th : threads) th.join();

    std::istringstream lines(ReadLog());
    std::string line;
    std::set<std::string> seen;
    int stamp_only = 0;
    const std::regex entry(kStamp + "(thread \\d line \\d+)");
    const std::regex bare(kStamp);
    std::smatch m;
    // The first line is read apart from the rest, so stamp_only counts just the stamp lines
    // further down.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(std::regex_match(line, bare)) << "the log does not begin with its stamp line: " << line.substr(0, 80);
    while (std::getline(lines, line)) {
      if (std::regex_match(line, m, entry)) {
        // Thread and line number together are unique, so a failed insert means that an entry was
        // written twice.
        EXPECT_TRUE(seen.insert(m[1]).second) << "duplicate " << line;
      } else {
        ASSERT_TRUE(std::regex_match(line, bare)) << "torn line: " << line.substr(0, 80);
        ++stamp_only;
      }
    }
    // Another bare stamp would mean that a second writer also took the log for new.
    EXPECT_EQ(stamp_only, 0);
    if (nearly_full) {
      EXPECT_GT(seen.size(), 0u);  // the lines before the new start went with the old log
    } else {
      EXPECT_EQ(seen.size(), size_t{kThreads * kLines});
    }
  }
}

TEST_F(AppLogTest, TrimDeletesOnlyLogsOverTheLimit) {
  // The limit itself is still allowed; one byte more is not.
  for (const auto& [size, kept] : {std::pair{kAppLogLimit, true}, std::pair{kAppLogLimit + 1, false}}) {
    fs::create_directories(AppLogPath()->parent_path());
    std::ofstream(*AppLogPath()) << std::string(size, 'x');
    TrimAppLog();
    EXPECT_EQ(fs::exists(*AppLogPath()), kept) << size;
  }
}

// A log that would grow past 4 MiB starts anew, as a new log does, and the
// full one is kept beside it.
TEST_F(AppLogTest, ALogAtTheLimitStartsAnewWhenAppendedTo) {
  fs::create_directories(AppLogPath()->parent_path());
  // Exactly at the limit, so an entry of any length would go past it.
  std::ofstream(*AppLogPath()) << std::string(kAppLogLimit, 'x');
  ASSERT_EQ(WriteAppLog("QZGetSign start \n"), 0);
  EXPECT_TRUE(std::regex_match(ReadLog(), std::regex(kStamp + "\n" + kStamp + "QZGetSign start \n\n")))
      << ReadLog().size();
  // The unchanged size shows that the new entry did not go into the old log.
  EXPECT_EQ(fs::file_size(AppLogPath()->string() + ".1"), kAppLogLimit);
}

TEST_F(AppLogTest, UnusableStateFolderFailsWithoutWriting) {
  // A regular file stands where the folder should be, so nothing can be created below it, whatever
  // rights the test runs with.
  std::ofstream(root_ / "file") << "not a folder";
  ::setenv("XDG_STATE_HOME", (root_ / "file").c_str(), 1);
  EXPECT_EQ(WriteAppLog("lost"), -1);
}

}  // namespace
}  // namespace qz::signing
