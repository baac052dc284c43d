/*
 * Looks up rows of the fixed tablet table by device attributes, model or product id, scanning in
 * table order.
 */
#include "signing/tablet/supported_tablets.h"

namespace qz::tablet {

int MatchSupportedTablet(const hid::HidAttributes& attributes) {
  constexpr uint16_t kGenericDesktopPage = 1;
  constexpr uint16_t kMouseUsage = 2;
  if (attributes.usage_page == kGenericDesktopPage && attributes.usage == kMouseUsage) return -1;
  for (size_t row = 0; row < kSupportedTablets.size(); ++row) {
    const SupportedTablet& tablet = kSupportedTablets[row];
    if (tablet.vendor_id == attributes.vendor_id && tablet.product_id == attributes.product_id &&
        tablet.input_report_length == attributes.input_report_length) {
      // This is the row, not the model: product 0x5B14 with 64-byte reports gives 3, though its
      // model is 5.
      return static_cast<int>(row);
    }
  }
  return -1;
}

const SupportedTablet* TabletForModel(int model) {
  for (const SupportedTablet& tablet : kSupportedTablets) {
    if (tablet.model == model) return &tablet;
  }
  return nullptr;
}

// The vendor is not compared here; a caller must check it separately.
const SupportedTablet* TabletForProduct(uint16_t product_id) {
  for (const SupportedTablet& tablet : kSupportedTablets) {
    if (tablet.product_id == product_id) return &tablet;
  }
  return nullptr;
}

}  // namespace qz::tablet
