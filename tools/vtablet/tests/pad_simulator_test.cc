/*
 * Round-trips the simulator against the tablet decoders. Reports from PadSimulator go through
 * DecodeReport into a Collector, whose packets and counters are compared with the points, keys and
 * commands that went in. The parameterized tests run for models 1 to 5, and a separate test covers
 * refusals and texts on model 5.
 */
#include "tools/vtablet/pad_simulator.h"

#include <gtest/gtest.h>

#include "signing/tablet/commands.h"
#include "signing/tablet/decoders.h"

namespace qz::vtablet {
namespace {

// Collects what the real decoders make of the simulator's reports.
class Collector final : public tablet::DecoderContext {
 public:
  void WritePacket(const tablet::tagPenPacket& packet) override { packets.push_back(packet); }
  // Left empty so that packets keeps whatever was decoded during the whole test.
  void ClearPackets() override {}
  void SignalAck() override { ++acks; }
  void SignalNack() override { ++nacks; }
  bool SendFeatureReport(std::span<const uint8_t>) override { return true; }
  void Log(std::string_view, uint32_t) override {}
  void LogCommandFailure(int) override {}
  void Trace(std::string_view) override {}
  int32_t NowMs() override { return 0; }

  std::vector<tablet::tagPenPacket> packets;
  int acks = 0;
  int nacks = 0;
};

class PadSimulatorTest : public ::testing::TestWithParam<int> {
 protected:
  const tablet::SupportedTablet& Model() const { return *tablet::TabletForModel(GetParam()); }
  void Decode(const Bytes& report) {
    // PenReport and KeyReports write out literal 8-byte reports for some models, so the length is
    // checked against the model's table row here.
    EXPECT_EQ(report.size(), Model().input_report_length);
    tablet::DecodeReport(GetParam(), report, state_, collector_);
  }

  // Shared by the reports of one test, since decoding a lift can depend on the points before it.
  tablet::DecoderState state_;
  Collector collector_;
};

TEST_P(PadSimulatorTest, PenPointsDecodeBackToThemselves) {
  PadSimulator pad(Model());
  // The first y and the last point sit on the limits PenReport clamps to, so they must pass
  // unchanged. A single stroke avoids model 1's zero pressure on the first contact after a lift.
  const Stroke stroke = {{1, 1, 100}, {1234, 999, 500}, {Model().max_x - 1, Model().max_y - 1, 1023}};
  for (const Bytes& report : pad.StrokeReports({stroke})) Decode(report);
  // Three points and one lift.
  ASSERT_EQ(collector_.packets.size(), 4u);
  for (size_t i = 0; i < stroke.size(); ++i) {
    EXPECT_EQ(+collector_.packets[i].x, stroke[i].x) << i;
    EXPECT_EQ(+collector_.packets[i].y, stroke[i].y) << i;
    EXPECT_EQ(+collector_.packets[i].pressure, stroke[i].pressure) << i;
  }
  // For models 1, 4 and 5 the lift report carries no coordinates, so this position has to come
  // from what the decoder remembers.
  EXPECT_EQ(+collector_.packets[3].x, stroke.back().x);
  EXPECT_EQ(+collector_.packets[3].y, stroke.back().y);
  EXPECT_EQ(+collector_.packets[3].pressure, 0);
}

TEST_P(PadSimulatorTest, CommandsAreAcknowledgedAsTheDecoderExpects) {
  PadSimulator pad(Model());
  const char kind = GetParam() == 5 ? 'O' : 'F';
  int expected_acks = 0;
  for (auto command : {tablet::Command::kEnterSignMode, tablet::Command::kClearInk, tablet::Command::kLeaveSignMode}) {
    const Bytes report = tablet::CommandReport(GetParam(), command);
    // A model without a report for this command has nothing to acknowledge.
    if (report.empty()) continue;
    ++expected_acks;
    for (const Bytes& answer : pad.Answer(kind, report)) Decode(answer);
    EXPECT_EQ(pad.in_sign_mode(), command != tablet::Command::kLeaveSignMode);
  }
  EXPECT_EQ(collector_.acks, expected_acks);
  EXPECT_EQ(pad.commands_answered(), expected_acks);
  // An acknowledgement must not be mistaken for a pen or key packet.
  EXPECT_TRUE(collector_.packets.empty());
}

TEST_P(PadSimulatorTest, KeysDecodeToTheirCodes) {
  PadSimulator pad(Model());
  std::vector<int> expected;
  for (tablet::PadKey key : {tablet::kPadKeyOk, tablet::kPadKeyClear, tablet::kPadKeyThird}) {
    auto reports = pad.KeyReports(key);
    if (!reports.empty()) expected.push_back(key);
    for (const Bytes& report : reports) Decode(report);
  }
  std::vector<int> keys;
  for (const auto& packet : collector_.packets) keys.push_back(int{packet.key});
  EXPECT_EQ(keys, expected);
  // Pins the number of keys per model; without it, a simulator that returned no key reports would
  // still pass the comparison above.
  EXPECT_EQ(expected.size(), GetParam() == 4 ? 0u : GetParam() == 5 ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(AllModels, PadSimulatorTest, ::testing::Values(1, 2, 3, 4, 5));

TEST(PadSimulatorDisplayPadTest, RefusesWhenToldAndKeepsTexts) {
  PadSimulator pad(*tablet::TabletForModel(5));
  pad.RefuseNext(1);
  tablet::DecoderState state;
  Collector collector;
  const Bytes enter = tablet::CommandReport(5, tablet::Command::kEnterSignMode);
  // Uses up the single refusal, so the same command is accepted when sent again below.
  for (const Bytes& answer : pad.Answer('O', enter)) tablet::DecodeReport(5, answer, state, collector);
  EXPECT_EQ(collector.nacks, 1);
  EXPECT_FALSE(pad.in_sign_mode());
  for (const Bytes& answer : pad.Answer('O', enter)) tablet::DecodeReport(5, answer, state, collector);
  EXPECT_EQ(collector.acks, 1);
  EXPECT_TRUE(pad.Answer('O', tablet::PadTextReport(5, 6, "\xC7\xA9\xC3\xFB")).empty());
  ASSERT_EQ(pad.texts().size(), 1u);
  EXPECT_EQ(pad.texts()[0], "\xC7\xA9\xC3\xFB");
}

}  // namespace
}  // namespace qz::vtablet
