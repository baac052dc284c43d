/*
 * Turns raw tablet reports into pen packets, key packets and acknowledgement signals, which go out
 * through the DecoderContext. DecodeReport picks the decoder by model; each decoder checks the
 * length before it indexes, then branches on byte 1. Models 1 to 3 pass command replies on to
 * their reply decoders. What has to outlast a report, such as the last position or an edge flag,
 * sits in the DecoderState, so a tablet's reports must be decoded in the order they arrive and
 * with the same state.
 */
#include "signing/tablet/decoders.h"

#include <cstdio>
#include <cstdlib>

namespace qz::tablet {
namespace {

constexpr size_t kMinReportLength = 8;
// One more than the other models need, because LogJump reads byte 8.
constexpr size_t kModel5MinReportLength = 9;

// Both readers touch b[i + 1], so the caller must have checked the length. Bytes 34 12 read as
// 0x1234 here and as 0x3412 in Be16.
int32_t Le16(std::span<const uint8_t> b, size_t i) { return b[i] | b[i + 1] << 8; }
int32_t Be16(std::span<const uint8_t> b, size_t i) { return b[i] << 8 | b[i + 1]; }

void Emit(DecoderContext& context, int32_t x, int32_t y, int32_t pressure) {
  context.WritePacket(tagPenPacket{x, y, pressure, 0, 0, 0, context.NowMs()});
}

void EmitKey(DecoderContext& context, int32_t key) {
  context.WritePacket(tagPenPacket{0, 0, 0, 0, key, 0, context.NowMs()});
}

void SendEcho(DecoderContext& context, std::span<const uint8_t> report) {
  if (!context.SendFeatureReport(report)) context.LogCommandFailure(kEchoCommandType);
}

// Model 1 maps raw y 955..7237 onto 0..3072.
int32_t Model1ScaledY(int32_t raw_y) {
  if (raw_y >= 7237) return 3072;
  if (raw_y <= 955) return 0;
  // 6282 is the raw span, 7237 - 955. A raw y of 4096 gives 3141 * 3072 / 6282 = 1536, the middle.
  return (raw_y - 955) * 3072 / 6282;
}

// The reply rules shared by models 2 and 3; model 2 also answers 0x05 and
// keeps an edge flag.
void DecodeReplyModels2And3(std::span<const uint8_t> b, bool model2, DecoderState& state,
                            DecoderContext& context) {
  if (b.size() < kMinReportLength) return;
  switch (b[1]) {
    case 0x03:
      if (b[2] == 0x11 || b[2] == 0x12) {
        if (model2) state.model2_edge = false;
        // The last byte is the sum of the others, cut to 8 bits: for 0x11 it is 0x118, sent as
        // 0x18.
        const uint8_t echo[8] = {0x05, 0x03, b[2], 0x00, 0x00, 0x00, 0xFF,
                                 static_cast<uint8_t>(0x05 + 0x03 + b[2] + 0xFF)};
        SendEcho(context, echo);
        EmitKey(context, b[2] == 0x11 ? kPadKeyClear : kPadKeyOk);
      } else {
        context.SignalAck();
      }
      break;
    case 0x01:
      if (b[2] == 0x00 || b[2] == 0x08) context.SignalAck();
      break;
    case 0x04:
      // Byte 7 has to be the sum of a reply whose bytes 2 to 6 are zero: 6 when byte 0 is 2.
      if (b[2] == 0x00 && b[7] == static_cast<uint8_t>(b[0] + 4)) context.SignalAck();
      break;
    case 0x05:
      if (model2 && (b[2] == 0x05 || b[2] == 0x06)) context.SignalAck();
      break;
    default:
      break;
  }
}

void LogJump(DecoderContext& context, const DecoderState::Point& last, int32_t x, int32_t y, bool to_log,
             std::span<const uint8_t> b) {
  char line[128];
  std::snprintf(line, sizeof line, "libpt:%d %d %d %d\n", last.x, last.y, x, y);
  context.Trace(line);
  if (to_log) {
    context.Log(line, 0);
    std::snprintf(line, sizeof line, "%x %x %x %x %x %x %x %x\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    context.Log(line, 0);
  } else {
    std::snprintf(line, sizeof line, "%x %x %x %x %x %x\n", b[3], b[4], b[5], b[6], b[7], b[8]);
  }
  context.Trace(line);
}

}  // namespace

void DecodeReplyModel1(std::span<const uint8_t> b, DecoderState&, DecoderContext& context) {
  if (b.size() < kMinReportLength) return;
  // The reply carries the command's three bytes, as CommandReport builds them, at 2..4. The
  // fingerprint command's 0xFF is not among the codes accepted here.
  if (b[2] == 0x05 && (b[3] == 0x11 || b[3] == 0x22 || b[3] == 0x33) && b[4] == 0x70 && b[5] == 0xFF &&
      b[6] == 0xFF && b[7] == 0xFF) {
    context.SignalAck();
    return;
  }
  if (b[2] == 0xFF && b[3] == 0xFF && b[4] == 0xFF && b[5] == 0xFF && b[6] == 0x00) {
    if (b[7] == 0x00) EmitKey(context, kPadKeyClear);
    if (b[7] == 0xFF) EmitKey(context, kPadKeyOk);
    // The echo goes out even when byte 7 names neither key.
    const uint8_t key_ack[3] = {0x05, 0xAA, 0x70};
    SendEcho(context, key_ack);
  }
}

// Model 1 keeps a pen state: -1 when no position is in force, 0 after a packet without pressure, 1
// after one with pressure. The state decides whether pressure is believed, whether a jump is
// checked and whether a lift needs a closing packet.
void DecodeReportModel1(std::span<const uint8_t> b, DecoderState& state, DecoderContext& context) {
  if (b.size() < kMinReportLength || b[0] != 2) return;
  DecoderState::Model1& m = state.model1;
  const int32_t x = Le16(b, 2);
  const int32_t raw_y = Le16(b, 4);
  switch (b[1]) {
    case 0xB0:
    case 0xB1:
      m.state = -1;
      break;
    case 0xA1: {
      if (x == 6144 || raw_y == 8192) return;
      const bool inside = raw_y > 955 && raw_y < 7237;
      const int32_t y = Model1ScaledY(raw_y);
      // From state -1 the first contact report goes out with pressure 0 and only moves the state
      // to 0; the next one inside the range carries its real pressure.
      const int32_t pressure = inside && m.state != -1 ? Le16(b, 6) : 0;
      Emit(context, x, y, pressure);
      m.last_x = x;
      m.last_y = y;
      m.last_raw_y = raw_y;
      m.state = pressure != 0 ? 1 : 0;
      break;
    }
    case 0xA0: {
      if (x == 6144 || raw_y == 8192) return;
      // In state -1 the last position is stale, so any distance is accepted. The y distance is
      // taken on raw values, which is why last_raw_y is kept beside the scaled one.
      if (m.state != -1 && (std::abs(x - m.last_x) > 3072 || std::abs(raw_y - m.last_raw_y) > 4096)) return;
      const int32_t y = Model1ScaledY(raw_y);
      Emit(context, x, y, 0);
      m.last_x = x;
      m.last_y = y;
      m.last_raw_y = raw_y;
      m.state = 0;
      break;
    }
    case 0xE0:
      // A stroke that was still pressing gets a zero-pressure packet at its last point, so it ends
      // there.
      if (m.state == 1) Emit(context, m.last_x, m.last_y, 0);
      m.state = -1;
      break;
    case 0x55:
      DecodeReplyModel1(b, state, context);
      break;
    default:
      break;
  }
}

void DecodeReplyModel2(std::span<const uint8_t> b, DecoderState& state, DecoderContext& context) {
  DecodeReplyModels2And3(b, true, state, context);
}

void DecodeReplyModel3(std::span<const uint8_t> b, DecoderState& state, DecoderContext& context) {
  DecodeReplyModels2And3(b, false, state, context);
}

void DecodeReportModel2(std::span<const uint8_t> b, DecoderState& state, DecoderContext& context) {
  if (b.size() < kMinReportLength || b[0] != 2) return;
  // Pen reports have both bits of 0xA0 set, as in A0, A1, B0 and E0; reply codes such as 03 do
  // not.
  if ((b[1] & 0xA0) != 0xA0) {
    DecodeReplyModel2(b, state, context);
    return;
  }
  constexpr int32_t kNear = 624;
  constexpr int32_t kFar = 5616;
  constexpr int32_t kMaxY = 4992;
  const int32_t x = Le16(b, 4);
  const int32_t pressure = Le16(b, 6);
  // A raw value of 3000 gives t = 3240, and y = 3240 - 624 = 2616.
  const int32_t t = static_cast<uint16_t>(6240 - Le16(b, 2));  // the y axis runs the other way
  if ((b[1] & 0xB0) == 0xB0) {
    int32_t y = 0;
    if (t >= kFar) {
      // Passing the far limit in this branch sets the flag, and later A0, A1 and E0 reports beyond
      // that limit then emit nothing.
      state.model2_edge = true;
      y = kMaxY;
    } else if (t > kNear) {
      y = t - kNear;
    }
    Emit(context, x, y, 0);
    return;
  }
  if (b[1] != 0xA1 && b[1] != 0xA0 && b[1] != 0xE0) return;
  const int32_t p = b[1] == 0xA1 ? pressure : 0;
  bool emitted = true;
  if (t > kNear && t < kFar) {
    Emit(context, x, t - kNear, p);
  } else if (t <= kNear) {
    Emit(context, x, 0, 0);
  } else if (!state.model2_edge) {
    Emit(context, x, kMaxY, 0);
  } else {
    emitted = false;
  }
  // An E0 report that was itself suppressed leaves the flag set; one that produced a packet clears
  // it.
  if (b[1] == 0xE0 && emitted) state.model2_edge = false;
}

void DecodeReportModel3(std::span<const uint8_t> b, DecoderState& state, DecoderContext& context) {
  if (b.size() < kMinReportLength || b[0] != 2) return;
  if ((b[1] & 0xA0) != 0xA0) {
    DecodeReplyModel3(b, state, context);
    return;
  }
  constexpr int32_t kNear = 1136;
  constexpr int32_t kFar = 5311;
  constexpr int32_t kMaxY = 4175;
  const int32_t x = Le16(b, 2);
  const int32_t raw_y = Le16(b, 4);
  switch (b[1]) {
    case 0xB0:
    case 0xB1: {
      const int32_t y = raw_y >= kFar ? raw_y : raw_y > kNear ? raw_y - kNear : 0;
      Emit(context, x, y, 0);
      break;
    }
    case 0xA1:
    case 0xA0:
    case 0xE0:
      // Inside the limits raw y 3000 becomes 1864. Outside them the point is held to the nearer
      // edge, and its pressure is dropped.
      if (raw_y > kNear && raw_y < kFar) {
        Emit(context, x, raw_y - kNear, b[1] == 0xA1 ? Le16(b, 6) : 0);
      } else {
        Emit(context, x, raw_y >= kFar ? kMaxY : 0, 0);
      }
      break;
    default:
      break;
  }
}

void DecodeReportModel4(std::span<const uint8_t> b, DecoderState& state, DecoderContext& context) {
  if (b.size() < kMinReportLength) return;
  DecoderState::Point& last = state.model4_last;
  if (b[1] == 0xC2) {
    context.ClearPackets();
    return;
  }
  if (b[1] == 0x80) {
    // Repeats the last point without pressure, and leaves it stored as the last point.
    Emit(context, last.x, last.y, 0);
    return;
  }
  const int32_t x = Be16(b, 2);
  const int32_t y = Be16(b, 4);
  // Joins 8, 2 and 1 bits into 0..2047. With b[6] = 5, b[7] = 0xC0 and the low bit set it is 40 +
  // 6 + 1 = 47, which is kept; 42 or less is sent as 0.
  const int32_t p = b[6] * 8 + (b[7] >> 6) * 2 + (b[1] & 1);
  Emit(context, x, y, p > 42 ? p : 0);
  last = {x, y};
}

void DecodeReportModel5(std::span<const uint8_t> b, DecoderState& state, DecoderContext& context) {
  if (b.size() < kModel5MinReportLength || b[0] != 1) return;
  DecoderState::Point& last = state.model5_last;
  // Each coordinate comes in a high byte and a low group of 7 bits: 4F 5E is 79 * 128 + 94 =
  // 10206.
  const int32_t x = b[2] << 7 | (b[3] & 0x7F);
  const int32_t y = b[4] << 7 | (b[5] & 0x7F);
  const bool jump = std::abs(x - last.x) > 5103 || std::abs(y - last.y) > 12988;
  switch (b[1]) {
    case 0x01: {
      state.model5_contact = true;
      // A jump is only reported; the sample is still emitted below.
      if (jump) LogJump(context, last, x, y, true, b);
      int32_t p = b[6] << 7 | b[7];
      if (x == 10206 || y >= 6494) p = 0;
      Emit(context, x, y, p > 10 ? p : 0);
      last = {x, y};
      break;
    }
    case 0x00:
      if (b[2] == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0) {
        // A report with a zero position ends the contact. The closing packet needs the old point,
        // so it goes out before the reset, and a repeated zero report then emits nothing.
        if (state.model5_contact && (last.x != 0 || last.y != 0)) Emit(context, last.x, last.y, 0);
        last = {0, 0};
        state.model5_contact = false;
      } else {
        if (jump) LogJump(context, last, x, y, false, b);
        Emit(context, x, y, 0);
        last = {x, y};
      }
      break;
    case 0x02: {
      int32_t key = 0;
      if (b[2] == 0x05) key = kPadKeyClear;
      if (b[2] == 0x04) key = kPadKeyThird;
      if (b[2] == 0x03) {
        // exchange sets the flag and returns its former value in one step, so the first OK passes
        // and repeats are dropped, without a log line, while the flag stays set.
        if (state.model5_ok_once.exchange(true)) return;
        key = kPadKeyOk;
      }
      if (key == 0) return;  // an unknown key is not a pen sample at (0, 0)
      EmitKey(context, key);
      char line[32];
      std::snprintf(line, sizeof line, "btn:%x", key);
      context.Log(line, 0);
      break;
    }
    case 0x09:
    // These are the codes that CommandReport puts in byte 1 of the pad's reports, and a zero in
    // byte 2 counts as success.
    case 0x0C: {
      char line[32];
      std::snprintf(line, sizeof line, "device %02x %02x", 1, b[1]);
      context.Log(line, 0);
      if (b[2] == 0) {
        context.SignalAck();
      } else {
        context.SignalNack();
      }
      break;
    }
    default:
      break;
  }
}

void DecodeReport(int model, std::span<const uint8_t> report, DecoderState& state, DecoderContext& context) {
  switch (model) {
    case 1: DecodeReportModel1(report, state, context); break;
    case 2: DecodeReportModel2(report, state, context); break;
    case 3: DecodeReportModel3(report, state, context); break;
    case 4: DecodeReportModel4(report, state, context); break;
    case 5: DecodeReportModel5(report, state, context); break;
    default: break;
  }
}

}  // namespace qz::tablet
