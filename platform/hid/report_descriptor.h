// Reads what a USB HID report descriptor says about a device, the way the
// Windows HID class driver reports it: the usage of the top-level collection
// and the byte length of each kind of report, counted with the report id
// byte (which Windows always puts first, 0 when the device numbers none).
#ifndef QZ_PLATFORM_HID_REPORT_DESCRIPTOR_H_
#define QZ_PLATFORM_HID_REPORT_DESCRIPTOR_H_

#include <cstdint>
#include <optional>
#include <span>

namespace qz::hid {

struct ReportDescriptorInfo {
  uint16_t usage_page = 0;  // of the first top-level collection
  uint16_t usage = 0;
  // The largest report of each kind in bytes plus the id byte; 0 when the
  // descriptor declares no report of that kind.
  uint32_t input_report_length = 0;
  uint32_t output_report_length = 0;
  uint32_t feature_report_length = 0;
  bool numbered_reports = false;  // the descriptor declares report ids
};

// Parses `descriptor`, reading nothing past its end. Returns nullopt for a
// descriptor that is truncated inside an item, closes a collection it never
// opened, pops a global state it never pushed or nests deeper than a device
// can; lengths that would not fit 32 bits are clamped.
std::optional<ReportDescriptorInfo> ParseReportDescriptor(std::span<const uint8_t> descriptor);

}  // namespace qz::hid

#endif  // QZ_PLATFORM_HID_REPORT_DESCRIPTOR_H_
