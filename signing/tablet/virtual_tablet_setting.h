// The virtual tablet: QZ_VIRTUAL_TABLET=<product id in hex>:<socket path>
// makes discovery find one simulated tablet of that model on a UNIX socket
// (see platform/hid/virtual_hid.h for the socket's protocol), and makes the
// presence scan count it as attached.
#ifndef QZ_SIGNING_TABLET_VIRTUAL_TABLET_SETTING_H_
#define QZ_SIGNING_TABLET_VIRTUAL_TABLET_SETTING_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hid/hid_device.h"
#include "signing/tablet/supported_tablets.h"

namespace qz::tablet {

inline constexpr char kVirtualTabletVariable[] = "QZ_VIRTUAL_TABLET";

struct VirtualTabletSetting {
  const SupportedTablet* tablet;
  std::string socket_path;
};

// Parses "<hex product id>:<absolute socket path>"; nullopt when malformed or
// the product is not a supported tablet.
std::optional<VirtualTabletSetting> ParseVirtualTabletSetting(std::string_view value);

// The setting of the environment, when it is set and valid. A variable that
// is set but malformed is reported on the trace sink and ignored.
std::optional<VirtualTabletSetting> VirtualTabletFromEnvironment();

// The attributes a supported tablet shows on its HID interface.
hid::HidAttributes TabletAttributes(const SupportedTablet& tablet);

// The backend discovery uses: the virtual tablet when the environment names
// one, else hidraw.
std::unique_ptr<hid::HidBackend> MakeTabletBackend();

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_VIRTUAL_TABLET_SETTING_H_
