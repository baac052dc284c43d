/*
 * Emulates the report traffic of signature pads, with a switch on the model number choosing each
 * byte layout. Answer takes a command report, updates the sign mode and command count, and returns
 * the acknowledgement. StrokeReports runs the other way, passing points through PenReport and
 * closing each stroke with LiftReport. PenReport stores the clamped point in last_, which
 * LiftReport reads back for models 2 and 3, so a lift must come after the points it ends.
 */
#include "tools/vtablet/pad_simulator.h"

#include <algorithm>

namespace qz::vtablet {
namespace {

uint8_t Lo(int v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t Hi(int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

}  // namespace

PadSimulator::PadSimulator(const tablet::SupportedTablet& tablet) : tablet_(tablet) {}

std::vector<Bytes> PadSimulator::Answer(char kind, std::span<const uint8_t> report) {
  auto note = [&](bool enter) {
    ++commands_answered_;
    in_sign_mode_ = enter;
  };
  switch (tablet_.model) {
    case 1:
      if (kind != 'F' || report.size() < 3 || report[0] != 0x05 || report[2] != 0x70) return {};
      // Model 1 gets its own command byte echoed back; of the three, 0x22 is the one that leaves
      // sign mode.
      if (report[1] == 0x11 || report[1] == 0x22 || report[1] == 0x33) {
        note(report[1] != 0x22);
        return {Bytes{0x02, 0x55, 0x05, report[1], 0x70, 0xFF, 0xFF, 0xFF}};
      }
      return {};
    case 2:
    case 3: {
      if (kind != 'F' || report.size() < 8 || report[0] != 0x05 || report[6] == 0xFF) return {};
      Bytes ack = Blank();
      ack[0] = 0x02;
      if (report[1] == 0x03) {
        note(true);
        ack[1] = 0x03;
        ack[2] = report[2];
        return {ack};
      }
      if (report[1] == 0x04) {
        note(false);
        ack[1] = 0x04;
        ack[7] = 0x06;
        return {ack};
      }
      return {};
    }
    case 5: {
      if (kind != 'O' || report.size() < 2 || report[0] != 0x01) return {};
      if (report[1] == 0x0E) {
        // The text follows 14 header bytes and runs to the first zero byte or the end of the
        // report. The min keeps subspan in range, so a shorter report stores an empty string.
        // Texts are not counted as commands and use up no refusal.
        const auto text = report.subspan(std::min<size_t>(14, report.size()));
        texts_.emplace_back(text.begin(), std::find(text.begin(), text.end(), 0));
        return {};
      }
      if (report[1] != 0x0C && report[1] != 0x09) return {};
      Bytes answer = Blank();
      answer[0] = 0x01;
      answer[1] = report[1];
      // A refusal returns before note runs, so the mode and the command count stay as they were.
      if (refusals_left_ > 0) {
        --refusals_left_;
        answer[2] = 0x01;
        return {answer};
      }
      note(report[1] == 0x0C);
      return {answer};
    }
    default:
      return {};
  }
}

Bytes PadSimulator::PenReport(PenPoint point) {
  Bytes r = Blank();
  int x = std::clamp(point.x, 0, tablet_.max_x - 1);
  int y = std::clamp(point.y, 1, tablet_.max_y - 1);
  const int p = std::clamp(point.pressure, 0, 1023);
  switch (tablet_.model) {
    case 1: {
      // Adding 3071 makes the division round up: y = 1 gives 9353 / 3072 = 3, so raw 958.
      const int raw_y = 955 + (y * 6282 + 3071) / 3072;
      r = {0x02, static_cast<uint8_t>(p > 0 ? 0xA1 : 0xA0), Lo(x), Hi(x), Lo(raw_y), Hi(raw_y), Lo(p), Hi(p)};
      break;
    }
    case 2: {
      // Here y runs backwards and is sent ahead of x: y = 1 becomes raw 5615.
      const int raw_y = 6240 - (y + 624);
      r = {0x02, static_cast<uint8_t>(p > 0 ? 0xA1 : 0xA0), Lo(raw_y), Hi(raw_y), Lo(x), Hi(x), Lo(p), Hi(p)};
      break;
    }
    case 3: {
      const int raw_y = y + 1136;
      r = {0x02, static_cast<uint8_t>(p > 0 ? 0xA1 : 0xA0), Lo(x), Hi(x), Lo(raw_y), Hi(raw_y), Lo(p), Hi(p)};
      break;
    }
    case 4:
      // Pressure is split over three bytes: bit 0 here, bits 3 to 9 in byte 6, bits 1 and 2 at the
      // top of byte 7. Pressure 500 gives 0x40, 62 and 0x80.
      r[1] = static_cast<uint8_t>(0x40 | (p & 1));
      r[2] = Hi(x);
      r[3] = Lo(x);
      r[4] = Hi(y);
      r[5] = Lo(y);
      r[6] = static_cast<uint8_t>(p >> 3);
      r[7] = static_cast<uint8_t>(((p >> 1) & 3) << 6);
      break;
    case 5:
      r[0] = 0x01;
      r[1] = p > 0 ? 0x01 : 0x00;
      // Values travel as 7-bit halves, high half first: x = 1234 is sent as 9 and 82.
      r[2] = static_cast<uint8_t>(x >> 7);
      r[3] = static_cast<uint8_t>(x & 0x7F);
      r[4] = static_cast<uint8_t>(y >> 7);
      r[5] = static_cast<uint8_t>(y & 0x7F);
      r[6] = static_cast<uint8_t>(p >> 7);
      r[7] = static_cast<uint8_t>(p & 0x7F);
      break;
    default:
      break;
  }
  last_ = {x, y, p};
  return r;
}

Bytes PadSimulator::LiftReport() {
  Bytes r = Blank();
  switch (tablet_.model) {
    case 1:
      r[0] = 0x02;
      r[1] = 0xE0;
      break;
    case 2:
    case 3:
      r = PenReport({last_.x, last_.y, 0});
      r[1] = 0xE0;
      break;
    case 4:
      r[1] = 0x80;
      break;
    case 5:
      r[0] = 0x01;
      break;
    default:
      break;
  }
  return r;
}

std::vector<Bytes> PadSimulator::KeyReports(tablet::PadKey key) const {
  Bytes r = Blank();
  switch (tablet_.model) {
    case 1:
      if (key == tablet::kPadKeyThird) return {};
      r = {0x02, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(key == tablet::kPadKeyOk ? 0xFF : 0x00)};
      return {r};
    case 2:
    case 3:
      if (key == tablet::kPadKeyThird) return {};
      r[0] = 0x02;
      r[1] = 0x03;
      // The acknowledgement of command 0x03 starts with the same two bytes, so byte 2 alone tells
      // a key from it.
      r[2] = key == tablet::kPadKeyOk ? 0x12 : 0x11;
      return {r};
    case 5:
      r[0] = 0x01;
      r[1] = 0x02;
      r[2] = key == tablet::kPadKeyOk ? 0x03 : key == tablet::kPadKeyClear ? 0x05 : 0x04;
      return {r};
    default:
      return {};
  }
}

std::vector<Bytes> PadSimulator::StrokeReports(const std::vector<Stroke>& strokes) {
  std::vector<Bytes> reports;
  for (const Stroke& stroke : strokes) {
    // An empty stroke must not send a lift, which would repeat the position of an earlier stroke.
    if (stroke.empty()) continue;
    for (const PenPoint& point : stroke) reports.push_back(PenReport(point));
    reports.push_back(LiftReport());
  }
  return reports;
}

}  // namespace qz::vtablet
