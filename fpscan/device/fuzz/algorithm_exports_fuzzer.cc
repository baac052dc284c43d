// Feeds arbitrary feature data to the library's Verify and TemplateGeneralize
// exports inside correctly sealed records, so that it passes the CRC check and
// reaches the matcher and the merge. Input: one level byte, then up to three
// 468-byte data regions. The exports must answer only their documented codes,
// and a merged record must be sealed (or all zero when the merge failed).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fpscan/device/lumfpscan_api.h"
#include "fpscan/device/template_record.h"

namespace {

using qz::fpscan::kTemplateDataCapacity;
using qz::fpscan::kTemplateDataOffset;
using qz::fpscan::kTemplateRecordSize;

void Check(bool condition) {
  if (!condition) std::abort();
}

void* Context() {
  static void* context = [] {
    void* made = nullptr;
    LUMFPSCAN_KeldaInit(&made);
    return made;
  }();
  return context;
}

// A sealed record around `data`, in a buffer of exactly 512 bytes.
std::vector<uint8_t> Sealed(const uint8_t* data, size_t size) {
  std::vector<uint8_t> record(kTemplateRecordSize, 0);
  std::copy_n(data, std::min(size, kTemplateDataCapacity), record.begin() + kTemplateDataOffset);
  record[511] = qz::fpscan::Crc8(qz::fpscan::BuildCrc8Table(), std::span<const uint8_t>(record.data(), 511));
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t level = 1 + data[0] % 5;
  std::vector<std::vector<uint8_t>> records;
  for (size_t i = 0; i < 3; ++i) {
    const size_t start = std::min(size, 1 + i * kTemplateDataCapacity);
    records.push_back(Sealed(data + start, size - start));
  }
  int32_t score = -1;
  const int32_t verified = LUMFPSCAN_Verify(Context(), level, records[0].data(), records[1].data(), &score);
  Check(verified == (score > 12 * level + 35 ? 0 : -230));

  std::vector<uint8_t> merged(kTemplateRecordSize, 0xAB);
  const int32_t merge =
      LUMFPSCAN_TemplateGeneralize(Context(), records[0].data(), records[1].data(), records[2].data(), merged.data());
  Check(merge == 0 || merge == -222);
  if (merge == 0) {
    Check(qz::fpscan::TemplateRecordIntact(qz::fpscan::BuildCrc8Table(), merged.data()));
    Check(merged[8] == 255);
  } else {
    Check(std::all_of(merged.begin(), merged.end(), [](uint8_t b) { return b == 0; }));
  }
  return 0;
}
