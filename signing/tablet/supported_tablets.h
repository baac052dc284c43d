// The five tablet models the driver drives, and how an open HID interface is
// matched against them.
#ifndef QZ_SIGNING_TABLET_SUPPORTED_TABLETS_H_
#define QZ_SIGNING_TABLET_SUPPORTED_TABLETS_H_

#include <array>
#include <cstdint>

#include "platform/hid/hid_device.h"

namespace qz::tablet {

inline constexpr uint16_t kTabletVendorId = 0x2F9E;

// Model 5 is the display pad; model 4 takes no commands.
struct SupportedTablet {
  uint16_t vendor_id;
  uint16_t product_id;
  uint32_t input_report_length;
  int model;  // `TabletModel`
  int32_t max_x;
  int32_t max_y;
};

// In search order; the row index is what MatchSupportedTablet returns.
inline constexpr std::array<SupportedTablet, 5> kSupportedTablets = {{
    {kTabletVendorId, 0x5A31, 8, 1, 6144, 3072},
    {kTabletVendorId, 0x5A32, 8, 2, 8320, 4992},
    {kTabletVendorId, 0x5B07, 8, 3, 8352, 4175},
    {kTabletVendorId, 0x5B14, 64, 5, 10206, 6494},
    {kTabletVendorId, 0x5C20, 10, 4, 32739, 32745},
}};

// The row (0..4) whose vendor, product and input report length all equal the
// device's, or -1; a device whose top-level collection is a mouse (usage 2
// on page 1) never matches.
int MatchSupportedTablet(const hid::HidAttributes& attributes);

// The row of a model (1..5), or nullptr.
const SupportedTablet* TabletForModel(int model);

// The row of a supported product id, or nullptr.
const SupportedTablet* TabletForProduct(uint16_t product_id);

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_SUPPORTED_TABLETS_H_
