/*
 * Walks a HID report descriptor item by item and reduces it to the usage of the first top-level
 * collection and one length per report kind. Global items update a running state that later main
 * items read, a usage is held only until the next main item, and each input, output or feature
 * item adds its bits to a total kept per kind and report id. The lengths are taken from those
 * totals after the last item, so the fields of one report may be scattered among those of others.
 */
#include "platform/hid/report_descriptor.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qz::hid {
namespace {

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : uint8_t { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };
enum GlobalTag : uint8_t { kUsagePage = 0x0, kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };
enum LocalTag : uint8_t { kUsage = 0x0 };

constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr size_t kMaxNesting = 64;
// Keeps the final length within 32 bits: at this cap LengthWithIdByte gets 0xFFFFFFFE bytes plus
// the id byte, which is 0xFFFFFFFF.
constexpr uint64_t kMaxBits = uint64_t{0xFFFFFFFE} * 8;

struct GlobalState {
  uint32_t usage_page = 0;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint8_t report_id = 0;
};

// Bits declared per report id, for input, output and feature reports.
using ReportBits = std::array<std::array<uint64_t, 256>, 3>;

// Rounds the largest report up to whole bytes before adding the id byte, so 9 bits give 2 + 1 = 3.
uint32_t LengthWithIdByte(const std::array<uint64_t, 256>& bits) {
  uint64_t largest = *std::max_element(bits.begin(), bits.end());
  if (largest == 0) return 0;
  return static_cast<uint32_t>((largest + 7) / 8 + 1);
}

}  // namespace

std::optional<ReportDescriptorInfo> ParseReportDescriptor(std::span<const uint8_t> descriptor) {
  ReportDescriptorInfo info;
  GlobalState global;
  std::vector<GlobalState> pushed;
  ReportBits bits{};
  bool have_usage = false;
  uint32_t first_usage = 0;
  size_t depth = 0;
  bool top_level_seen = false;

  size_t pos = 0;
  while (pos < descriptor.size()) {
    const uint8_t prefix = descriptor[pos];
    if (prefix == kLongItemPrefix) {
      if (descriptor.size() - pos < 3) return std::nullopt;
      const size_t data_size = descriptor[pos + 1];
      // The check above proved the three header bytes present, so this subtraction cannot wrap.
      if (descriptor.size() - pos - 3 < data_size) return std::nullopt;
      pos += 3 + data_size;
      continue;
    }
    // The two low bits code the data size, with 3 meaning four bytes: 0x26 is followed by two,
    // 0x27 by four.
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (descriptor.size() - pos - 1 < size) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint32_t{descriptor[pos + 1 + i]} << (8 * i);
    pos += 1 + size;

    const uint8_t type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    if (type == kGlobal) {
      switch (tag) {
        case kUsagePage: global.usage_page = value; break;
        case kReportSize: global.report_size = value; break;
        case kReportCount: global.report_count = value; break;
        case kReportId:
          global.report_id = static_cast<uint8_t>(value);
          info.numbered_reports = true;
          break;
        case kPush:
          if (pushed.size() >= kMaxNesting) return std::nullopt;
          // The copy includes the report id, so a pop also returns to the report that was current
          // at the push.
          pushed.push_back(global);
          break;
        case kPop:
          if (pushed.empty()) return std::nullopt;
          global = pushed.back();
          pushed.pop_back();
          break;
        default: break;
      }
    } else if (type == kLocal) {
      if (tag == kUsage && !have_usage) {
        have_usage = true;
        // A four-byte usage carries its page in the high half; a shorter one takes the current
        // page, so page 0x0D and usage 2 give 0x000D0002.
        first_usage = size == 4 ? value : (global.usage_page << 16) | value;
      }
    } else if (type == kMain) {
      int kind = -1;
      switch (tag) {
        case kInput: kind = 0; break;
        case kOutput: kind = 1; break;
        case kFeature: kind = 2; break;
        case kCollection:
          if (depth == 0 && !top_level_seen) {
            top_level_seen = true;
            uint32_t usage = have_usage ? first_usage : global.usage_page << 16;
            info.usage_page = static_cast<uint16_t>(usage >> 16);
            info.usage = static_cast<uint16_t>(usage);
          }
          if (++depth > kMaxNesting) return std::nullopt;
          break;
        case kEndCollection:
          if (depth == 0) return std::nullopt;
          --depth;
          break;
        default: break;
      }
      if (kind >= 0) {
        uint64_t& total = bits[kind][global.report_id];
        // The product of two 32-bit values fits 64 bits, and with both terms capped the sum below
        // cannot wrap either.
        const uint64_t item_bits = std::min(kMaxBits, uint64_t{global.report_size} * global.report_count);
        total = std::min(kMaxBits, total + item_bits);
      }
      // Cleared after the collection case has used it, so a field's usage is not taken for that of
      // a later collection.
      have_usage = false;
    }
  }
  info.input_report_length = LengthWithIdByte(bits[0]);
  info.output_report_length = LengthWithIdByte(bits[1]);
  info.feature_report_length = LengthWithIdByte(bits[2]);
  return info;
}

}  // namespace qz::hid
