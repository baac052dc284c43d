/*
 * Turns an environment variable into the choice of HID backend. Each MakeTabletBackend call reads
 * the variable again; the parser splits it into a supported product and a socket path, and that
 * product's table entry supplies the attributes given to the virtual backend. With no valid
 * setting the choice falls to hidraw.
 */
#include "signing/tablet/virtual_tablet_setting.h"

#include <charconv>
#include <cstdlib>

#include "base/trace.h"
#include "platform/hid/hidraw.h"
#include "platform/hid/virtual_hid.h"

namespace qz::tablet {

std::optional<VirtualTabletSetting> ParseVirtualTabletSetting(std::string_view value) {
  const size_t colon = value.find(':');
  // At most four hex digits, so the number fits uint16_t. The first colon splits, which leaves
  // later ones to the path: "5a31:/tmp/a:b" gives "/tmp/a:b".
  if (colon == std::string_view::npos || colon == 0 || colon > 4) return std::nullopt;
  uint16_t product = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + colon, product, 16);
  // from_chars stops at a non-hex character without an error: "5G14" reads as 5, and only the end
  // check refuses it.
  if (ec != std::errc() || end != value.data() + colon) return std::nullopt;
  const SupportedTablet* tablet = TabletForProduct(product);
  std::string_view path = value.substr(colon + 1);
  if (tablet == nullptr || path.empty() || path.front() != '/') return std::nullopt;
  return VirtualTabletSetting{tablet, std::string(path)};
}

std::optional<VirtualTabletSetting> VirtualTabletFromEnvironment() {
  const char* value = std::getenv(kVirtualTabletVariable);
  if (value == nullptr) return std::nullopt;
  auto setting = ParseVirtualTabletSetting(value);
  if (!setting) base::TraceF("%s is not <product id>:<socket path>: %s", kVirtualTabletVariable, value);
  return setting;
}

hid::HidAttributes TabletAttributes(const SupportedTablet& tablet) {
  constexpr uint16_t kVendorDefinedPage = 0xFF00;
  return hid::HidAttributes{tablet.vendor_id, tablet.product_id, kVendorDefinedPage, 1, tablet.input_report_length};
}

std::unique_ptr<hid::HidBackend> MakeTabletBackend() {
  if (auto setting = VirtualTabletFromEnvironment()) {
    return std::make_unique<hid::VirtualHidBackend>(TabletAttributes(*setting->tablet), setting->socket_path);
  }
  return std::make_unique<hid::HidrawBackend>();
}

}  // namespace qz::tablet
