/*
 * Checks the service log from the text of one entry up to the handling of a full file. The format
 * tests call the formatting functions with a fixed time and touch no file. The file tests write
 * through a ServiceLog in a temporary folder and read the result back byte by byte, which pins the
 * header, the line ends, the permissions and the two ways a large log is dealt with.
 */
#include "services/launcher/service_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

// Single-digit fields on purpose: the expected stamp "2024/3/7-9:5:1" shows that nothing is padded
// with zeros.
const base::LocalDateTime kTime{2024, 3, 7, 9, 5, 1, 0};

// A file that cannot be opened reads as an empty string, so comparing with "" does not prove that
// the file exists.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ServiceLogFormat, EntriesCarryTimeTextAndErrorPart) {
  struct Case {
    std::string_view text;
    int32_t code;
    std::string expected;
  };
  // Code 0 leaves out the error part; others are printed as unsigned hex, so -1 becomes
  // 0xffffffff. The text is not a format string: "%d" stays as it is.
  const Case cases[] = {
      {"enter service_main", 0, "2024/3/7-9:5:1    enter service_main\r\n"},
      // The error part follows the text without a blank.
      {"RegOpenKeyEx fail", 2, "2024/3/7-9:5:1    RegOpenKeyEx failerror is 0x2\r\n"},
      {"x", -1, "2024/3/7-9:5:1    xerror is 0xffffffff\r\n"},
      {"leave service main %d\n", 1, "2024/3/7-9:5:1    leave service main %d\nerror is 0x1\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatServiceLogEntry(kTime, c.text, c.code), c.expected) << c.text;
  EXPECT_EQ(FormatServiceLogHeader(kTime), "2024/3/7-9:5:1 \n");
}

TEST(ServiceLogFormat, LongTextIsCutSoTheLineFits) {
  // The text is what gets shortened; the error part and line end survive whole.
  const std::string line = FormatServiceLogEntry(kTime, std::string(400, 'a'), 0x1f);
  EXPECT_EQ(line.size(), kServiceLogLineMax);
  EXPECT_TRUE(line.ends_with("aerror is 0x1f\r\n"));

  // A cut never splits a UTF-8 character: "é" is two bytes.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  const std::string cut = FormatServiceLogEntry(kTime, accents, 0);
  ASSERT_LE(cut.size(), kServiceLogLineMax);
  // The time stamp and blanks take 18 bytes and the line end 2, so size minus 20 leaves just the
  // text. An odd length would mean half a character.
  const std::string text = cut.substr(std::string("2024/3/7-9:5:1    ").size(), cut.size() - 20);
  EXPECT_EQ(text.size() % 2, 0u);
  EXPECT_TRUE(cut.ends_with("\xC3\xA9\r\n"));
}

TEST(ServiceLog, NewFileStartsWithHeaderAndIsPrivate) {
  TempFolder temp;
  base::ManualClock clock(0, kTime);
  ServiceLog log(temp.path() / "logs", clock);  // the folder is made on demand
  EXPECT_EQ(log.WriteLog("first", 0), 0);
  EXPECT_EQ(log.WriteLog("second", 5), 0);
  EXPECT_EQ(ReadAll(log.path()),
            "2024/3/7-9:5:1 \n2024/3/7-9:5:1    first\r\n2024/3/7-9:5:1    seconderror is 0x5\r\n");
  struct stat info;
  ASSERT_EQ(::stat(log.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((temp.path() / "logs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0022, 0u);
}

TEST(ServiceLog, UnwritableLogAnswersMinusOneAndStillReachesTheConsole) {
  TempFolder temp;
  base::ManualClock clock(0, kTime);
  temp.WriteFile("not-a-folder", "x");
  // A plain file where the folder should be makes the write fail even for root, whom permission
  // bits would not stop.
  ServiceLog log(temp.path() / "not-a-folder", clock);
  EXPECT_EQ(log.WriteLog("lost", 0), -1);
  std::ostringstream console;
  log.CopyToConsole(&console);
  EXPECT_EQ(log.WriteLog("shown", 2), -1);
  // The console copy ends in a bare newline, unlike the file's "\r\n".
  EXPECT_EQ(console.str(), "2024/3/7-9:5:1    shownerror is 0x2\n");

  // A symlink planted in place of the log is not followed.
  const auto target = temp.WriteFile("elsewhere", "");
  std::filesystem::create_symlink(target, temp.path() / kServiceLogName);
  ServiceLog linked(temp.path(), clock);
  EXPECT_EQ(linked.WriteLog("redirected", 0), -1);
  EXPECT_EQ(ReadAll(target), "");
}

// At its cap the log becomes "vnserv.log.1" and a new one starts with its header.
TEST(ServiceLog, AFullLogIsKeptAsTheOlderGeneration) {
  TempFolder temp;
  base::ManualClock clock(0, kTime);
  ServiceLog log(temp.path(), clock);
  // Ten bytes short of the limit: the 24-byte entry for "next" would not fit, so the old file is
  // moved aside before the write.
  const std::string full = std::string(kServiceLogLimit - 10, 'x');
  temp.WriteFile(kServiceLogName, full);
  ASSERT_EQ(log.WriteLog("next", 0), 0);
  EXPECT_EQ(ReadAll(log.path()), "2024/3/7-9:5:1 \n2024/3/7-9:5:1    next\r\n");
  EXPECT_EQ(ReadAll(temp.path() / "vnserv.log.1"), full);
}

TEST(ServiceLog, TrimDeletesOnlyALogAboveTheLimit) {
  TempFolder temp;
  base::ManualClock clock;
  ServiceLog log(temp.path(), clock);
  // Exactly at the limit the log stays; one byte more and it is deleted.
  temp.WriteFile(kServiceLogName, std::string(kServiceLogLimit, 'x'));
  log.TrimLogFile();
  EXPECT_TRUE(std::filesystem::exists(log.path()));
  temp.WriteFile(kServiceLogName, std::string(kServiceLogLimit + 1, 'x'));
  log.TrimLogFile();
  EXPECT_FALSE(std::filesystem::exists(log.path()));
}

}  // namespace
}  // namespace qz::services
