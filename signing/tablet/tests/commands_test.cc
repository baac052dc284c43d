/*
 * Checks the exact bytes that CommandReport and PadTextReport build for a tablet model, comparing
 * whole reports or reading fields back at fixed offsets. Models 1 to 3 get short reports of three
 * or eight bytes, model 5 gets 64 bytes padded with zeros. An empty result means that the model
 * has no report for that command.
 */
#include "signing/tablet/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::tablet {
namespace {

using Bytes = std::vector<uint8_t>;

// The eight-byte reports end in the sum of the bytes before it: 0x05 + 0x03 + 0x21 = 0x29.
TEST(CommandReportTest, FeatureReportsOfModels1To3) {
  struct Case {
    int model;
    Command command;
    Bytes report;
  };
  const Case cases[] = {
      {1, Command::kEnterSignMode, {0x05, 0x11, 0x70}},
      {1, Command::kClearInk, {0x05, 0x33, 0x70}},
      {1, Command::kLeaveSignMode, {0x05, 0x22, 0x70}},
      {1, Command::kFingerprintMode, {0x05, 0xFF, 0x70}},
      {2, Command::kEnterSignMode, {0x05, 0x03, 0, 0, 0, 0, 0, 0x08}},
      {2, Command::kClearInk, {0x05, 0x03, 0x21, 0, 0, 0, 0, 0x29}},
      {3, Command::kClearInk, {0x05, 0x03, 0x21, 0, 0, 0, 0, 0x29}},
      {3, Command::kLeaveSignMode, {0x05, 0x04, 0, 0, 0, 0, 0, 0x09}},
      {2, Command::kFingerprintMode, {}},
      {4, Command::kEnterSignMode, {}},
      {5, Command::kFingerprintMode, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandReport(c.model, c.command), c.report) << "model " << c.model << " command " << int(c.command);
  }
  EXPECT_EQ(CommandType(Command::kClearInk), 2);
  EXPECT_EQ(CommandType(Command::kEnterSignMode), 3);
  EXPECT_EQ(CommandType(Command::kLeaveSignMode), 4);
  EXPECT_EQ(CommandType(Command::kFingerprintMode), 8);
}

TEST(CommandReportTest, DisplayPadSignModeCarriesTheAreaBlock) {
  const Bytes enter = CommandReport(5, Command::kEnterSignMode);
  ASSERT_EQ(enter.size(), 64u);
  EXPECT_EQ(enter[0], 0x01);
  EXPECT_EQ(enter[1], 0x0C);
  const uint16_t block[24] = {0,    6494, 10206, 927, 0x7FFF, 0x7FFF, 0,    0, 0x7FFF, 0x7FFF, 0,    0,
                              8419, 6571, 1530,  773, 0x7FFF, 0x7FFF, 0,    0, 6735,   6571,   1530, 773};
  // Value i sits low byte first at offset 14 + 2 * i, so the last one, i = 23, ends at byte 61.
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(enter[14 + 2 * i] | enter[15 + 2 * i] << 8, block[i]) << "value " << i;
  }
  for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 62, 63}) EXPECT_EQ(enter[i], 0) << i;
  EXPECT_EQ(CommandReport(5, Command::kClearInk), enter);

  Bytes leave(64, 0);
  leave[0] = 0x01;
  leave[1] = 0x09;
  EXPECT_EQ(CommandReport(5, Command::kLeaveSignMode), leave);
}

TEST(CommandReportTest, PadTextKeepsAtMost49Bytes) {
  const std::string text(60, 'A');
  // Both numbers go out low byte first: 0x0102 as 02 01, and 300, which is 0x012C, as 2C 01.
  const Bytes report = PadTextReport(0x0102, 300, text);
  ASSERT_EQ(report.size(), 64u);
  EXPECT_EQ(Bytes(report.begin(), report.begin() + 6), (Bytes{0x01, 0x0E, 0x02, 0x01, 0x2C, 0x01}));
  for (int i = 6; i < 14; ++i) EXPECT_EQ(report[i], 0);
  // Bytes 14 to 62 hold 49 characters; the other 11 of the 60 are cut off and the last byte stays
  // zero.
  for (int i = 14; i < 63; ++i) EXPECT_EQ(report[i], 'A');
  EXPECT_EQ(report[63], 0);

  const Bytes short_text = PadTextReport(0, 0, "\xC4\xE3");  // GBK bytes pass unchanged
  EXPECT_EQ(short_text[14], 0xC4);
  EXPECT_EQ(short_text[15], 0xE3);
  EXPECT_EQ(short_text[16], 0);
}

}  // namespace
}  // namespace qz::tablet
