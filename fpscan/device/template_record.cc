/*
 * Lays a fixed-size record around packed feature data and seals it with a table-driven checksum.
 * The sum covers each byte but the last, so the seal must be written after everything else, and a
 * later change to any byte needs a new one.
 */
#include "fpscan/device/template_record.h"

#include <algorithm>
#include <cstring>

namespace qz::fpscan {

Crc8Table BuildCrc8Table() {
  Crc8Table table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0xD5 : c << 1);
    table[static_cast<size_t>(i)] = c;
  }
  return table;
}

uint8_t Crc8(const Crc8Table& table, std::span<const uint8_t> bytes) {
  uint8_t c = 0;
  for (uint8_t b : bytes) c = table[b ^ c];
  return c;
}

void BuildTemplateRecord(std::span<const uint8_t> feature_data, uint8_t tag, uint8_t result, size_t length,
                         const Crc8Table& table, uint8_t* record) {
  std::memset(record, 0, kTemplateRecordSize);
  std::memcpy(record, "KPX", 3);
  record[3] = 0x01;
  record[4] = 0x01;
  record[5] = 0x20;
  record[6] = 0x41;
  record[7] = tag;
  record[8] = result;
  std::memset(record + 9, 0xFF, 30);
  // Reads past the end of the data give 0, so short or empty input needs no checks below.
  const auto at = [&](size_t i) -> uint8_t { return i < feature_data.size() ? feature_data[i] : 0; };
  record[39] = at(5);
  // With at(5) = 40 and at(6) = 0 the index is 7 + 5 * 40 = 207.
  if (at(0) & 0x02) record[40] = at(7 + 5 * (size_t{at(5)} | size_t{at(6)} << 8));
  const size_t stored = std::min({length, kTemplateDataCapacity, feature_data.size()});
  // May exceed `stored` when the data is shorter than `length`; the gap keeps the zeros set above.
  const size_t declared = std::min(length, kTemplateDataCapacity);
  record[41] = static_cast<uint8_t>(declared >> 8);
  record[42] = static_cast<uint8_t>(declared);
  if (stored > 0) std::memcpy(record + kTemplateDataOffset, feature_data.data(), stored);
  record[kTemplateRecordSize - 1] = Crc8(table, std::span<const uint8_t>(record, kTemplateRecordSize - 1));
}

bool TemplateRecordIntact(const Crc8Table& table, const uint8_t* record) {
  return Crc8(table, std::span<const uint8_t>(record, kTemplateRecordSize - 1)) == record[kTemplateRecordSize - 1];
}

}  // namespace qz::fpscan
