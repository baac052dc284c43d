/*
 * Feeds hand-built reports of the five tablet models to DecodeReport and checks what reaches the
 * RecordingContext: pen and key packets, acknowledgements, feature reports and logs. The M1 to M5
 * helpers pack coordinates in each model's byte order, RunCases replays sequences of reports, and
 * Samples reduces the recorded packets to comparable values. A DecoderState carries what earlier
 * reports left behind, so the order of reports within a sequence can decide the result.
 */
#include "signing/tablet/decoders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signing/tablet/tests/recording_context.h"
#include "testing/mutator.h"

namespace qz::tablet {
namespace {

using Report = std::vector<uint8_t>;

struct Sample {
  int32_t x;
  int32_t y;
  int32_t pressure;
  int32_t key;
  friend bool operator==(const Sample&, const Sample&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Sample& s) {
    return os << "{" << s.x << "," << s.y << "," << s.pressure << ",key " << s.key << "}";
  }
};

Sample Pen(int32_t x, int32_t y, int32_t p) { return {x, y, p, 0}; }
Sample Key(int32_t key) { return {0, 0, 0, key}; }

uint8_t Lo(int v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t Hi(int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

Report M1(uint8_t code, int x, int raw_y, int p) { return {2, code, Lo(x), Hi(x), Lo(raw_y), Hi(raw_y), Lo(p), Hi(p)}; }
Report M2(uint8_t code, int raw_y, int x, int p) { return {2, code, Lo(raw_y), Hi(raw_y), Lo(x), Hi(x), Lo(p), Hi(p)}; }
Report M3(uint8_t code, int x, int raw_y, int p) { return M1(code, x, raw_y, p); }
// High byte first, unlike M1 to M3. Pressure is spread over b6, the top two bits of b7 and the
// lowest bit of code.
Report M4(uint8_t code, int x, int y, uint8_t b6, uint8_t b7) {
  return {0, code, Hi(x), Lo(x), Hi(y), Lo(y), b6, b7, 0, 0};
}
// Each value is split into a high part and the low seven bits, high part first: 500 becomes 3 and
// 116, since 3 * 128 + 116 = 500.
Report M5(uint8_t code, int x, int y, int p) {
  Report r(64, 0);
  r[0] = 1;
  r[1] = code;
  r[2] = static_cast<uint8_t>(x >> 7);
  r[3] = static_cast<uint8_t>(x & 0x7F);
  r[4] = static_cast<uint8_t>(y >> 7);
  r[5] = static_cast<uint8_t>(y & 0x7F);
  r[6] = static_cast<uint8_t>(p >> 7);
  r[7] = static_cast<uint8_t>(p & 0x7F);
  return r;
}
Report M5Code(uint8_t code, uint8_t b2) {
  Report r(64, 0);
  r[0] = 1;
  r[1] = code;
  r[2] = b2;
  return r;
}

struct Case {
  const char* name;
  int model;
  std::vector<Report> reports;
  std::vector<Sample> packets;
  int acks = 0;
  int nacks = 0;
};

// Also checks the fields a Sample leaves out: each packet must have time 77 and zero flag and
// reserved.
std::vector<Sample> Samples(const RecordingContext& context) {
  std::vector<Sample> out;
  for (const tagPenPacket& p : context.packets) {
    EXPECT_EQ(+p.flag, 0);
    EXPECT_EQ(+p.reserved, 0);
    EXPECT_EQ(+p.time, 77);
    out.push_back({p.x, p.y, p.pressure, p.key});
  }
  return out;
}

// Each case starts with a fresh state and context, while its own reports share them, so a case can
// test a rule that spans several reports.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    DecoderState state;
    RecordingContext context;
    for (const Report& r : c.reports) DecodeReport(c.model, r, state, context);
    EXPECT_EQ(Samples(context), c.packets) << c.name;
    EXPECT_EQ(context.acks, c.acks) << c.name;
    EXPECT_EQ(context.nacks, c.nacks) << c.name;
  }
}

// After a 0xB0, 0xB1 or 0xE0 report the next contact comes out with pressure 0. After a touch,
// 0xE0 also repeats the last point with pressure 0. Raw y at or past either limit is clipped and
// loses its pressure, yet 956 lies inside and keeps pressure 5, although (956 - 955) * 3072 / 6282
// rounds down to 0. In the y jump case the last raw y is 1000: 5097 is 4097 away and ignored, 5096
// is 4096 away and accepted.
TEST(Model1DecoderTest, ContactHoverAndLiftRules) {
  // Raw y 4096 is the middle of 955..7237: (4096 - 955) * 3072 / 6282 = 1536.
  RunCases({
      {"contact inside", 1, {M1(0xA1, 100, 4096, 500)}, {Pen(100, 1536, 500)}},
      {"pressure is held back after a proximity report", 1,
       {M1(0xB0, 0, 0, 0), M1(0xA1, 100, 4096, 500), M1(0xA1, 101, 4096, 600)},
       {Pen(100, 1536, 0), Pen(101, 1536, 600)}},
      {"after 0xB1 too", 1, {M1(0xB1, 0, 0, 0), M1(0xA1, 100, 4096, 500)}, {Pen(100, 1536, 0)}},
      {"lift after touching emits the last point", 1,
       {M1(0xA1, 100, 4096, 5), M1(0xE0, 0, 0, 0), M1(0xA1, 110, 4096, 7), M1(0xA1, 120, 4096, 8)},
       {Pen(100, 1536, 5), Pen(100, 1536, 0), Pen(110, 1536, 0), Pen(120, 1536, 8)}},
      {"lift after hover emits nothing", 1, {M1(0xA0, 100, 4096, 0), M1(0xE0, 0, 0, 0)}, {Pen(100, 1536, 0)}},
      {"x 6144 and raw y 8192 are ignored", 1,
       {M1(0xA1, 6144, 4096, 5), M1(0xA1, 10, 8192, 5), M1(0xA0, 6144, 4096, 0)}, {}},
      {"clipped far edge", 1, {M1(0xA1, 10, 7237, 5), M1(0xA1, 10, 9000, 5)}, {Pen(10, 3072, 0), Pen(10, 3072, 0)}},
      {"clipped near edge", 1, {M1(0xA1, 10, 955, 5), M1(0xA1, 10, 956, 5)}, {Pen(10, 0, 0), Pen(10, 0, 5)}},
      {"hover far from the start point is ignored until a proximity report", 1,
       {M1(0xA0, 4000, 4096, 0), M1(0xB0, 0, 0, 0), M1(0xA0, 4000, 4096, 0)}, {Pen(4000, 1536, 0)}},
      {"hover jump in y", 1, {M1(0xA1, 10, 1000, 3), M1(0xA0, 10, 5097, 0), M1(0xA0, 10, 5096, 0)},
       {Pen(10, 22, 3), Pen(10, 2025, 0)}},
      {"other report ids and codes are ignored", 1, {Report{1, 0xA1, 1, 0, 0, 16, 5, 0}, M1(0x77, 1, 4096, 1)}, {}},
  });
}

TEST(Model1DecoderTest, AcknowledgementsAndKeysWithTheirEcho) {
  const Report kKeyAck = {0x05, 0xAA, 0x70};
  for (uint8_t op : {0x11, 0x22, 0x33}) {
    DecoderState state;
    RecordingContext context;
    // The reply repeats the command's report, 05 op 70, after 02 55 and fills the rest with 0xFF.
    DecodeReportModel1(Report{2, 0x55, 0x05, op, 0x70, 0xFF, 0xFF, 0xFF}, state, context);
    EXPECT_EQ(context.acks, 1) << int{op};
  }
  RunCases({{"not an acknowledgement", 1,
             {Report{2, 0x55, 0x05, 0x44, 0x70, 0xFF, 0xFF, 0xFF}, Report{2, 0x55, 0x05, 0x11, 0x70, 0xFF, 0xFF, 0xFE}},
             {}}});

  struct KeyCase {
    uint8_t b7;
    std::vector<Sample> packets;
  };
  // The last byte picks the key; 0x12 matches none and gives no packet, but the feature report is
  // still sent in answer.
  for (const KeyCase& k : {KeyCase{0x00, {Key(18)}}, KeyCase{0xFF, {Key(17)}}, KeyCase{0x12, {}}}) {
    DecoderState state;
    RecordingContext context;
    DecodeReportModel1(Report{2, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, k.b7}, state, context);
    EXPECT_EQ(Samples(context), k.packets);
    EXPECT_THAT(context.features, ::testing::ElementsAre(kKeyAck));
  }

  DecoderState state;
  RecordingContext context;
  // A failed echo is recorded as a failure but does not hold back the key packet.
  context.feature_ok = false;
  DecodeReportModel1(Report{2, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF}, state, context);
  EXPECT_EQ(Samples(context), std::vector<Sample>{Key(17)});
  EXPECT_THAT(context.failures, ::testing::ElementsAre(kEchoCommandType));
}

// For raw y 5240, t is 1000 and y is 376. In the flag case the first report, at the far edge,
// emits y 4992 and sets the flag; the next three lie at or past that edge and are dropped; raw y
// 5240 comes back inside and clears the flag, so the last report is emitted again. Raw y 7000
// would make t negative, and the decoder takes it as past the far edge, not the near one.
TEST(Model2DecoderTest, InvertedAxisAndFarEdgeFlag) {
  // t = 6240 - raw y; y = t - 624 between the edges.
  RunCases({
      {"contact inside", 2, {M2(0xA1, 5240, 300, 90)}, {Pen(300, 376, 90)}},
      {"near edge", 2, {M2(0xA1, 5616, 300, 90)}, {Pen(300, 0, 0)}},
      {"far edge without the flag", 2, {M2(0xA1, 624, 300, 90), M2(0xA0, 624, 300, 0)},
       {Pen(300, 4992, 0), Pen(300, 4992, 0)}},
      {"proximity beyond the far edge sets the flag", 2,
       {M2(0xB0, 624, 1, 9), M2(0xA1, 624, 2, 9), M2(0xA0, 0, 3, 0), M2(0xE0, 624, 4, 0), M2(0xE0, 5240, 5, 0),
        M2(0xA1, 624, 6, 9)},
       {Pen(1, 4992, 0), Pen(5, 376, 0), Pen(6, 4992, 0)}},
      {"raw y beyond 6240 wraps past the far edge", 2, {M2(0xB1, 7000, 1, 0), M2(0xA1, 6241, 2, 5)},
       {Pen(1, 4992, 0)}},
      {"proximity codes inside and at the near edge", 2, {M2(0xB0, 5240, 1, 9), M2(0xF0, 6000, 2, 9)},
       {Pen(1, 376, 0), Pen(2, 0, 0)}},
      {"hover and lift carry no pressure", 2, {M2(0xA0, 5240, 1, 9), M2(0xE0, 5240, 2, 9)},
       {Pen(1, 376, 0), Pen(2, 376, 0)}},
      {"unknown pen code", 2, {M2(0xA2, 5240, 1, 9)}, {}},
  });
}

TEST(Model2And3DecoderTest, RepliesAcknowledgeAndEchoKeys) {
  RunCases({
      {"command echo 0x03", 2, {Report{2, 0x03, 0x00, 0, 0, 0, 0, 0}, Report{2, 0x03, 0x21, 0, 0, 0, 0, 0}}, {}, 2},
      {"0x01 with 0x00 or 0x08", 2, {Report{2, 1, 0, 0, 0, 0, 0, 0}, Report{2, 1, 8, 0, 0, 0, 0, 0},
                                     Report{2, 1, 9, 0, 0, 0, 0, 0}}, {}, 2},
      {"0x04 with b7 = b0 + 4", 2, {Report{2, 4, 0, 0, 0, 0, 0, 6}, Report{2, 4, 0, 0, 0, 0, 0, 5}}, {}, 1},
      {"0x05 answers model 2 only", 2, {Report{2, 5, 5, 0, 0, 0, 0, 0}, Report{2, 5, 6, 0, 0, 0, 0, 0}}, {}, 2},
      {"no 0x05 rule for model 3", 3, {Report{2, 5, 5, 0, 0, 0, 0, 0}}, {}, 0},
      {"model 3 acknowledges leave", 3, {Report{2, 4, 0, 0, 0, 0, 0, 6}}, {}, 1},
  });

  for (int model : {2, 3}) {
    DecoderState state;
    // Set beforehand to show whether a key report resets it: model 2 does, model 3 leaves it
    // alone.
    state.model2_edge = true;
    RecordingContext context;
    DecodeReport(model, Report{2, 0x03, 0x11, 0, 0, 0, 0, 0}, state, context);
    DecodeReport(model, Report{2, 0x03, 0x12, 0, 0, 0, 0, 0}, state, context);
    EXPECT_EQ(Samples(context), (std::vector<Sample>{Key(18), Key(17)}));
    // The echo ends in the low byte of the sum of its other bytes: 0x05 + 0x03 + 0x11 + 0xFF =
    // 0x118, hence 0x18.
    EXPECT_THAT(context.features, ::testing::ElementsAre(Report{0x05, 0x03, 0x11, 0, 0, 0, 0xFF, 0x18},
                                                         Report{0x05, 0x03, 0x12, 0, 0, 0, 0xFF, 0x19}));
    EXPECT_EQ(state.model2_edge, model == 3);  // model 3 keeps no edge flag
    EXPECT_EQ(context.acks, 0);
  }
}

// Inside the edges y is raw y - 1136, so 1137 gives 1. Contact at either edge loses its pressure.
// Proximity reports are clipped on the near side only, and past the far one raw y goes out without
// the offset: 6000 stays 6000.
TEST(Model3DecoderTest, OffsetAxisAndClipping) {
  RunCases({
      {"contact inside", 3, {M3(0xA1, 10, 1137, 40)}, {Pen(10, 1, 40)}},
      {"contact at the edges", 3, {M3(0xA1, 10, 5311, 40), M3(0xA1, 10, 1136, 40)}, {Pen(10, 4175, 0), Pen(10, 0, 0)}},
      {"proximity passes the far side unchanged", 3, {M3(0xB0, 10, 6000, 40), M3(0xB1, 10, 2000, 40), M3(0xB0, 10, 100, 1)},
       {Pen(10, 6000, 0), Pen(10, 864, 0), Pen(10, 0, 0)}},
      {"hover and lift carry no pressure", 3, {M3(0xA0, 10, 2000, 40), M3(0xE0, 10, 2000, 40)},
       {Pen(10, 864, 0), Pen(10, 864, 0)}},
      {"wrong id", 3, {Report{1, 0xA1, 10, 0, 0x70, 0x04, 40, 0}}, {}},
  });
}

TEST(Model4DecoderTest, BigEndianPointsPressureThresholdAndLift) {
  DecoderState state;
  RecordingContext context;
  DecodeReport(4, M4(0x41, 0x1234, 0x0102, 5, 0x40), state, context);  // 5*8 + 1*2 + 1 = 43
  DecodeReport(4, M4(0x40, 0x1235, 0x0103, 5, 0x40), state, context);  // 42
  DecodeReport(4, M4(0x80, 0, 0, 0, 0), state, context);
  DecodeReport(4, M4(0xC2, 0, 0, 0, 0), state, context);
  DecodeReport(4, M4(0x01, 0, 0, 0xFF, 0xC0), state, context);  // 255*8 + 3*2 + 1 = 2047
  // The second point's 42 comes out as 0 while 43 passes. Between them, the 0x80 and 0xC2 reports
  // give one repeat of the last point with pressure 0 and one clear.
  EXPECT_EQ(Samples(context), (std::vector<Sample>{Pen(0x1234, 0x0102, 43), Pen(0x1235, 0x0103, 0),
                                                  Pen(0x1235, 0x0103, 0), Pen(0, 0, 2047)}));
  EXPECT_EQ(context.clears, 1);
}

// Pressure counts from 11 up, and only with x below 10206 and y below 6494. After a contact, a
// code 0 report at 0, 0 repeats the last point with pressure 0, and a second one adds nothing.
// With no contact before it, code 0 at a nonzero position emits that position as a hover.
TEST(Model5DecoderTest, ContactLiftHoverAndPressureRules) {
  RunCases({
      {"pressure above 10", 5, {M5(1, 500, 400, 11), M5(1, 501, 400, 10)}, {Pen(500, 400, 11), Pen(501, 400, 0)}},
      {"x 10206 or y 6494 gives no pressure", 5, {M5(1, 10206, 400, 300), M5(1, 10205, 6494, 300)},
       {Pen(10206, 400, 0), Pen(10205, 6494, 0)}},
      {"lift emits the last contact once", 5, {M5(1, 500, 400, 300), M5(0, 0, 0, 0), M5(0, 0, 0, 0)},
       {Pen(500, 400, 300), Pen(500, 400, 0)}},
      {"lift without contact emits nothing", 5, {M5(0, 500, 400, 0), M5(0, 0, 0, 0)}, {Pen(500, 400, 0)}},
      {"wrong id", 5, {Report(64, 2)}, {}},
      {"acknowledge and refuse", 5, {M5Code(0x09, 0), M5Code(0x0C, 0), M5Code(0x0C, 3)}, {}, 2, 1},
  });
}

TEST(Model5DecoderTest, KeysAndTheOkOnceFlag) {
  DecoderState state;
  RecordingContext context;
  // The second 0x03 gives no key because the first one set the flag, and 0x06 matches no key.
  for (uint8_t code : {0x05, 0x04, 0x03, 0x03, 0x06}) DecodeReport(5, M5Code(0x02, code), state, context);
  EXPECT_EQ(Samples(context), (std::vector<Sample>{Key(18), Key(19), Key(17)}));
  EXPECT_THAT(context.logs, ::testing::ElementsAre("btn:12", "btn:13", "btn:11"));
  state.model5_ok_once = false;  // what a command does
  DecodeReport(5, M5Code(0x02, 0x03), state, context);
  EXPECT_EQ(context.packets.size(), 4u);
}

TEST(Model5DecoderTest, JumpsAreLoggedAndStillUsed) {
  DecoderState state;
  RecordingContext context;
  DecodeReport(5, M5(1, 6000, 100, 50), state, context);
  // x 6000 is 46 * 128 + 112, hence the bytes 2e 70; in a fresh state the jump is measured from 0,
  // 0.
  EXPECT_THAT(context.logs, ::testing::ElementsAre("libpt:0 0 6000 100\n", "1 1 2e 70 0 64 0 32\n"));
  EXPECT_EQ(Samples(context), std::vector<Sample>{Pen(6000, 100, 50)});
  DecodeReport(5, M5(0, 100, 100, 0), state, context);  // hover jump: trace only
  EXPECT_EQ(context.logs.size(), 2u);
  EXPECT_EQ(context.traces.size(), 4u);
}

TEST(DecoderTest, ShortAndHostileReportsAreSafe) {
  RecordingContext context;
  DecoderState state;
  for (int model = 0; model <= 6; ++model) {
    DecodeReport(model, Report{2, 0xA1, 1, 0, 0, 16, 5}, state, context);
    DecodeReport(model, Report{}, state, context);
  }
  EXPECT_TRUE(context.packets.empty());
  testing::Mutator mutator(1104);
  const std::vector<Report> samples = {M1(0xA1, 100, 4096, 5), M2(0xB0, 624, 1, 9), M4(0x41, 1, 2, 3, 4),
                                       M5(1, 500, 400, 11), Report{2, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}};
  // State and context are shared by all 5000 inputs, so a decoder also meets what other models'
  // reports left behind.
  for (int i = 0; i < 5000; ++i) {
    Report input = mutator.Mutate(samples[i % samples.size()]);
    DecodeReport(1 + i % 5, input, state, context);
  }
  for (const tagPenPacket& p : context.packets) {
    EXPECT_GE(+p.x, 0);
    EXPECT_LE(+p.x, 0xFFFF);
    EXPECT_GE(+p.y, 0);
    EXPECT_LE(+p.y, 0xFFFF);
  }
}

}  // namespace
}  // namespace qz::tablet
