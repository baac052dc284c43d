/*
 * Builds the bytes of tablet commands and returns them by value; sending them is left to the
 * caller. CommandReport chooses by model first and by command second, and an empty vector tells
 * the caller there is nothing to send. The display pad's reports all start as the zeroed 64 bytes
 * from PadReport, so bytes that are not filled in go out as 0.
 */
#include "signing/tablet/commands.h"

#include <algorithm>
#include <array>

#include "base/byte_io.h"

namespace qz::tablet {
namespace {

// The display pad's area block: six groups of four values at bytes 14..61.
constexpr std::array<uint16_t, 24> kPadAreaBlock = {
    0,      6494,   10206, 927,  //
    0x7FFF, 0x7FFF, 0,     0,    //
    0x7FFF, 0x7FFF, 0,     0,    //
    8419,   6571,   1530,  773,  //
    0x7FFF, 0x7FFF, 0,     0,    //
    6735,   6571,   1530,  773,
};
// The area block's 24 values of two bytes fill 14..61; a text of 49 bytes fills 14..62 and leaves
// the last byte 0.
constexpr size_t kPadPayloadOffset = 14;

// The last byte is a placeholder that the sum overwrites, so `report` must not be empty. The sum
// keeps its low 8 bits: 05 03 21 and four zeros end in 29.
std::vector<uint8_t> WithChecksum(std::vector<uint8_t> report) {
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < report.size(); ++i) sum = static_cast<uint8_t>(sum + report[i]);
  report.back() = sum;
  return report;
}

std::vector<uint8_t> PadReport(uint8_t code) {
  std::vector<uint8_t> report(kPadReportLength, 0);
  report[0] = 0x01;
  report[1] = code;
  return report;
}

}  // namespace

int CommandType(Command command) {
  switch (command) {
    case Command::kClearInk: return 2;
    case Command::kEnterSignMode: return 3;
    case Command::kLeaveSignMode: return 4;
    case Command::kFingerprintMode: return 8;
  }
  return 0;
}

std::vector<uint8_t> CommandReport(int model, Command command) {
  switch (model) {
    case 1:
      switch (command) {
        case Command::kEnterSignMode: return {0x05, 0x11, 0x70};
        case Command::kClearInk: return {0x05, 0x33, 0x70};
        case Command::kLeaveSignMode: return {0x05, 0x22, 0x70};
        case Command::kFingerprintMode: return {0x05, 0xFF, 0x70};
      }
      break;
    case 2:
    case 3:
      switch (command) {
        case Command::kEnterSignMode: return WithChecksum({0x05, 0x03, 0, 0, 0, 0, 0, 0});
        case Command::kClearInk: return WithChecksum({0x05, 0x03, 0x21, 0, 0, 0, 0, 0});
        case Command::kLeaveSignMode: return WithChecksum({0x05, 0x04, 0, 0, 0, 0, 0, 0});
        case Command::kFingerprintMode: return {};
      }
      break;
    case 5:
      switch (command) {
        case Command::kEnterSignMode:
        // The pad gets the same report for clearing as for entering sign mode.
        case Command::kClearInk: {
          std::vector<uint8_t> report = PadReport(0x0C);
          for (size_t i = 0; i < kPadAreaBlock.size(); ++i) {
            base::StoreLe16(&report[kPadPayloadOffset + 2 * i], kPadAreaBlock[i]);
          }
          return report;
        }
        case Command::kLeaveSignMode: return PadReport(0x09);
        case Command::kFingerprintMode: return {};
      }
      break;
    default:
      break;
  }
  return {};
}

std::vector<uint8_t> PadTextReport(int x, int y, std::string_view text) {
  std::vector<uint8_t> report = PadReport(0x0E);
  // The casts keep the low 16 bits, so -1 goes out as 0xFFFF.
  base::StoreLe16(&report[2], static_cast<uint16_t>(x));
  base::StoreLe16(&report[4], static_cast<uint16_t>(y));
  const size_t length = std::min(text.size(), kPadTextMaxBytes);
  std::copy_n(text.begin(), length, report.begin() + kPadPayloadOffset);
  return report;
}

}  // namespace qz::tablet
