#include "platform/hid/report_descriptor.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/mutator.h"

namespace qz::hid {
namespace {

// A vendor collection with unnumbered 7-byte input, 63-byte output and
// 2-byte feature reports.
const std::vector<uint8_t> kUnnumberedVendor = {
    0x06, 0x00, 0xFF,  // usage page 0xFF00
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection (application)
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x07, 0x09, 0x02, 0x81, 0x02,  // 7 input bytes
    0x95, 0x3F, 0x09, 0x03, 0x91, 0x02,  // 63 output bytes
    0x95, 0x02, 0x09, 0x04, 0xB1, 0x02,  // 2 feature bytes
    0xC0,
};

// A digitizer with report 2 (7 input bytes), report 5 (9 input bytes in two
// items) and report 2 feature (7 bytes).
const std::vector<uint8_t> kNumberedDigitizer = {
    0x05, 0x0D, 0x09, 0x02, 0xA1, 0x01,
    0x85, 0x02, 0x75, 0x08, 0x95, 0x07, 0x81, 0x02,
    0xB1, 0x02,
    0x85, 0x05, 0x95, 0x04, 0x81, 0x02,
    0xA1, 0x00, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0,
    0xC0,
};

// A boot mouse: 3 bytes of buttons and movement.
const std::vector<uint8_t> kMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x05, 0x81, 0x03,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
    0xC0, 0xC0,
};

TEST(ReportDescriptorTest, UnnumberedReportsCountTheZeroIdByte) {
  auto info = ParseReportDescriptor(kUnnumberedVendor);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->usage_page, 0xFF00);
  EXPECT_EQ(info->usage, 1);
  EXPECT_FALSE(info->numbered_reports);
  EXPECT_EQ(info->input_report_length, 8u);
  EXPECT_EQ(info->output_report_length, 64u);
  EXPECT_EQ(info->feature_report_length, 3u);
}

TEST(ReportDescriptorTest, NumberedReportsTakeTheLargestReportOfEachKind) {
  auto info = ParseReportDescriptor(kNumberedDigitizer);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->usage_page, 0x0D);
  EXPECT_EQ(info->usage, 2);
  EXPECT_TRUE(info->numbered_reports);
  EXPECT_EQ(info->input_report_length, 10u);  // report 5: 4 + 4 + 1 bytes, plus the id
  EXPECT_EQ(info->output_report_length, 0u);
  EXPECT_EQ(info->feature_report_length, 8u);
}

TEST(ReportDescriptorTest, MouseCollectionKeepsTheTopLevelUsage) {
  auto info = ParseReportDescriptor(kMouse);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->usage_page, 1);
  EXPECT_EQ(info->usage, 2);  // not the inner pointer collection's usage 1
  EXPECT_EQ(info->input_report_length, 4u);
}

TEST(ReportDescriptorTest, ExtendedUsageCarriesItsOwnPage) {
  const std::vector<uint8_t> descriptor = {0x05, 0x01, 0x0B, 0x02, 0x00, 0x0D, 0x00, 0xA1, 0x01, 0xC0};
  auto info = ParseReportDescriptor(descriptor);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->usage_page, 0x0D);
  EXPECT_EQ(info->usage, 2);
}

TEST(ReportDescriptorTest, PushAndPopRestoreTheReportSize) {
  const std::vector<uint8_t> descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x04,
                                           0xA4, 0x75, 0x10, 0x81, 0x02, 0xB4, 0x81, 0x02, 0xC0};
  auto info = ParseReportDescriptor(descriptor);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->input_report_length, 8u + 4u + 1u);
}

TEST(ReportDescriptorTest, MalformedDescriptorsAreRefused) {
  const std::vector<std::vector<uint8_t>> cases = {
      {0x06, 0x00},                   // item cut short
      {0x27, 0x01, 0x02, 0x03},       // 4-byte item cut short
      {0xFE, 0x05, 0x00, 0x01},       // long item cut short
      {0xC0},                         // end of a collection never opened
      {0xB4},                         // pop without push
  };
  for (const auto& descriptor : cases) EXPECT_FALSE(ParseReportDescriptor(descriptor).has_value());
}

TEST(ReportDescriptorTest, HugeCountsAreClampedNotWrapped) {
  const std::vector<uint8_t> descriptor = {0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0x81, 0x02, 0x81, 0x02, 0xC0};
  auto info = ParseReportDescriptor(descriptor);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->input_report_length, 0xFFFFFFFFu);
}

TEST(ReportDescriptorTest, EmptyAndReportlessDescriptorsGiveZeroLengths) {
  auto info = ParseReportDescriptor({});
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->input_report_length, 0u);
  EXPECT_EQ(info->usage_page, 0);
}

TEST(ReportDescriptorTest, MutatedDescriptorsNeverReadPastTheEnd) {
  testing::Mutator mutator(9);
  for (int i = 0; i < 3000; ++i) {
    const auto& sample = i % 3 == 0 ? kMouse : i % 3 == 1 ? kNumberedDigitizer : kUnnumberedVendor;
    std::vector<uint8_t> input = mutator.Mutate(sample);
    auto info = ParseReportDescriptor(input);
    if (info) {
      EXPECT_NE(info->input_report_length, 1u);  // a length always counts data bytes too
    }
  }
}

}  // namespace
}  // namespace qz::hid
