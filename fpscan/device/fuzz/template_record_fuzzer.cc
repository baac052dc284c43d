// Checks arbitrary 512-byte records the way Verify and TemplateGeneralize do,
// and rebuilds records from arbitrary feature data: the check never reads past
// the record and a rebuilt record always passes it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fpscan/device/template_record.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::fpscan;
  const Crc8Table table = BuildCrc8Table();
  TemplateRecord record{};
  std::copy_n(data, std::min(size, kTemplateRecordSize), record.begin());
  const bool intact = TemplateRecordIntact(table, record.data());
  Check(intact == (Crc8(table, std::span<const uint8_t>(record.data(), 511)) == record[511]));

  std::vector<uint8_t> features(data, data + std::min(size, kFeatureDataMaxSize));
  std::vector<uint8_t> built(kTemplateRecordSize + 1, 0x5A);
  const size_t length = size > 0 ? size_t{data[0]} << 1 : 0;
  BuildTemplateRecord(features, size > 1 ? data[1] : 0, 0, length, table, built.data());
  Check(built[kTemplateRecordSize] == 0x5A);
  Check(TemplateRecordIntact(table, built.data()));
  return 0;
}
