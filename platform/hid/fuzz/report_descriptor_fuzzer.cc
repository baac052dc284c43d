// Feeds arbitrary bytes to the report-descriptor parser.
#include <cstddef>
#include <cstdint>

#include "platform/hid/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::hid::ParseReportDescriptor(std::span<const uint8_t>(data, size));
  return 0;
}
