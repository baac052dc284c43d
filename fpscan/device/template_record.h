// `TemplateRecord`: the 512-byte template the library hands its callers. It
// wraps the algorithm's packed feature data with a small header and is sealed
// with a CRC-8 (polynomial 0xD5, MSB first, initial 0, no final XOR) in its
// last byte; the CRC alone decides whether a record is accepted.
#ifndef QZ_FPSCAN_DEVICE_TEMPLATE_RECORD_H_
#define QZ_FPSCAN_DEVICE_TEMPLATE_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::fpscan {

inline constexpr size_t kTemplateRecordSize = 512;
inline constexpr size_t kTemplateDataOffset = 43;
inline constexpr size_t kTemplateDataCapacity = 468;
inline constexpr size_t kFeatureDataMaxSize = 512;
inline constexpr uint8_t kMergedRecordResult = 255;

// `TemplateRecord`: the record's bytes.
using TemplateRecord = std::array<uint8_t, kTemplateRecordSize>;
using Crc8Table = std::array<uint8_t, 256>;

// The table for polynomial 0xD5.
Crc8Table BuildCrc8Table();
uint8_t Crc8(const Crc8Table& table, std::span<const uint8_t> bytes);

// Fills `record` from `feature_data` (its first `length` bytes count; the
// record keeps at most 468 of them and declares at most 468) and seals it.
// The CRC is computed through `table`.
void BuildTemplateRecord(std::span<const uint8_t> feature_data, uint8_t tag, uint8_t result, size_t length,
                         const Crc8Table& table, uint8_t* record);

// True when byte 511 of `record` is the CRC-8 of bytes 0..510.
bool TemplateRecordIntact(const Crc8Table& table, const uint8_t* record);

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_TEMPLATE_RECORD_H_
