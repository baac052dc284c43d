#include "signing/tablet/report_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace qz::tablet {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;
using Seen = std::pair<char, Bytes>;

// A device that holds every write until the test lets it go, as hidraw holds
// one the pad does not take, whatever time the writer meant to give it.
class HeldDevice final : public hid::HidDevice {
 public:
  const hid::HidAttributes& attributes() const override { return attributes_; }
  hid::ReadResult ReadInputReport(std::span<uint8_t>) override { return {hid::ReadStatus::kStopped, 0, 0}; }
  void StopReading() override {}
  bool SendFeatureReport(std::span<const uint8_t> report) override { return Hold('F', report); }
  bool WriteOutputReport(std::span<const uint8_t> report, int) override { return Hold('O', report); }

  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits (bounded) until `count` writes have reached the device.
  bool WaitForWrites(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= count; });
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  bool Hold(char kind, std::span<const uint8_t> report) {
    std::unique_lock lock(mutex_);
    seen_.emplace_back(kind, Bytes(report.begin(), report.end()));
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return true;
  }

  hid::HidAttributes attributes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  bool released_ = false;
};

// A write the device holds: its caller waits only its own time, the reports
// handed over after it wait their turn, and once the device takes them they
// all go out in order, the same report handed over twice in a row once.
TEST(ReportWriterTest, ACallerWaitsItsOwnTimeAndEveryReportGoesOutInItsTurn) {
  HeldDevice device;
  std::vector<bool> taken;
  ReportWriter writer(device, [&](ReportKind, const Bytes&, bool, bool ok, int) { taken.push_back(ok); });
  int error = 0;
  const ReportWriter::Handle first = writer.Submit(ReportKind::kFeature, {1}, 3000);
  EXPECT_FALSE(ReportWriter::Await(first, 20, &error));
  EXPECT_EQ(error, ETIMEDOUT);
  ASSERT_TRUE(device.WaitForWrites(1));

  const ReportWriter::Handle second = writer.Submit(ReportKind::kOutput, {2}, 3000);
  EXPECT_EQ(writer.Submit(ReportKind::kOutput, {2}, 3000), second);
  const ReportWriter::Handle third = writer.Submit(ReportKind::kOutput, {3}, 3000);
  EXPECT_FALSE(ReportWriter::Await(third, 0, &error));
  device.Release();
  EXPECT_TRUE(ReportWriter::Await(third, 5000, &error));
  EXPECT_TRUE(ReportWriter::Await(first, 0, &error));
  EXPECT_THAT(device.seen(), ElementsAre(Seen{'F', {1}}, Seen{'O', {2}}, Seen{'O', {3}}));
  EXPECT_THAT(taken, ElementsAre(true, true, true));
}

// Key echoes no one waits for do not pile up behind a held write, and a stop
// drops what has not started: the writer then ends with the held write.
TEST(ReportWriterTest, EchoesAreNotQueuedTwiceAndAStopDropsWhatHasNotStarted) {
  HeldDevice device;
  auto writer = std::make_unique<ReportWriter>(device, nullptr);
  EXPECT_TRUE(writer->Post(ReportKind::kFeature, {7}, 1000));
  ASSERT_TRUE(device.WaitForWrites(1));  // held
  EXPECT_TRUE(writer->Post(ReportKind::kFeature, {7}, 1000));
  EXPECT_FALSE(writer->Post(ReportKind::kFeature, {7}, 1000));
  const ReportWriter::Handle command = writer->Submit(ReportKind::kFeature, {8}, 1000);

  writer->Stop();
  int error = 0;
  EXPECT_FALSE(ReportWriter::Await(command, 0, &error));
  EXPECT_EQ(error, ECANCELED);
  EXPECT_FALSE(writer->Post(ReportKind::kFeature, {9}, 1000));
  EXPECT_FALSE(ReportWriter::Await(writer->Submit(ReportKind::kFeature, {9}, 1000), 0, &error));
  EXPECT_EQ(error, ECANCELED);
  device.Release();
  writer.reset();
  EXPECT_THAT(device.seen(), ElementsAre(Seen{'F', {7}}));
}

TEST(ReportWriterTest, AFullQueueRefusesAtOnce) {
  HeldDevice device;
  ReportWriter writer(device, nullptr);
  writer.Submit(ReportKind::kOutput, {0}, 1000);
  ASSERT_TRUE(device.WaitForWrites(1));  // held, no longer queued
  for (size_t i = 1; i <= ReportWriter::kMaxQueued; ++i) {
    writer.Submit(ReportKind::kOutput, {static_cast<uint8_t>(i)}, 1000);
  }
  int error = 0;
  EXPECT_FALSE(ReportWriter::Await(writer.Submit(ReportKind::kOutput, {0xFF}, 1000), 0, &error));
  EXPECT_EQ(error, EAGAIN);
  device.Release();
}

}  // namespace
}  // namespace qz::tablet
