/*
 * Checks the text of driver log lines and when the log file grows or starts over. A ManualClock
 * supplies the times, so the whole file can be compared byte by byte.
 */
#include "signing/tablet/driver_log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qz::tablet {
namespace {

TEST(DriverLogTest, LineFormat) {
  const base::LocalDateTime time{2026, 3, 7, 9, 5, 4, 12};
  EXPECT_EQ(FormatDriverLogLine(time, "Close***********", 0), "2026/3/7-9/5/4/12:Close***********\r\n");
  // An error other than 0 is added in hex, while 0 adds nothing; the time parts are not padded
  // with zeros.
  EXPECT_EQ(FormatDriverLogLine(time, "Failed to ATOP", 0x102), "2026/3/7-9/5/4/12:Failed to ATOP, error is 0x102\r\n");
}

TEST(DriverLogTest, AppendsLinesAndWritesNothingWithoutAPath) {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("driver_log_" + std::to_string(getpid()));
  std::filesystem::remove(path);
  base::ManualClock clock(0, {2026, 12, 17, 11, 30, 0, 0});
  DriverLog log(path, clock);
  log.Write("Device is removal", 19);
  // The milliseconds carry over into the seconds: 1500 ms turn 0/0 into 1/500.
  clock.AdvanceMs(1500);
  log.LogCommandFailure(3, 5);
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(),
            "2026/12/17-11/30/0/0:Device is removal, error is 0x13\r\n"
            "2026/12/17-11/30/1/500:cmdtype: 3, err is: 5\n\r\n");
  std::filesystem::remove(path);

  DriverLog silent(std::nullopt, clock);
  silent.Write("nothing", 0);  // must not crash or create anything
}

TEST(DriverLogTest, ALogAtFourMebibytesStartsAnew) {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("driver_log_full_" + std::to_string(getpid()));
  // The temporary stream closes at the end of the statement, so all 4194304 bytes are in the file
  // before the log writes to it.
  std::ofstream(path) << std::string(0x400000, 'x');
  base::ManualClock clock(0, {2026, 12, 17, 11, 30, 0, 0});
  DriverLog(path, clock).Write("Open device", 0);
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "2026/12/17-11/30/0/0:Open device\r\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qz::tablet
