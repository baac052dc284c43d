#include "signing/tablet/tablet.h"

#include <string_view>

#include "signing/tablet/presence_scan.h"
#include "signing/tablet/tablet_driver.h"
#include "signing/tablet/virtual_tablet_setting.h"

namespace qz::tablet {
namespace {

TabletDriver& ProcessDriver() {
  static TabletDriver driver([] {
    TabletDriverOptions options;
    options.backend_factory = MakeTabletBackend;
    return options;
  }());
  return driver;
}

UsbPresence& SystemUsbPresence() {
  static UsbPresence presence("/sys/bus/usb/devices", hid::OpenKernelUevents());
  return presence;
}

}  // namespace

int Tablet_IsAttached() {
  if (VirtualTabletFromEnvironment()) return 1;
  return SystemUsbPresence().IsAttached() ? 1 : 0;
}

int Tablet_IsAbsent() { return Tablet_IsAttached() ? 0 : 1; }

int Tablet_Open(tagTabletInfo* info, int* message_id, void* window) {
  return ProcessDriver().Open(info, message_id, window);
}
int Tablet_Close(void* window) { return ProcessDriver().Close(window); }
int Tablet_ClearForFinger() { return ProcessDriver().ClearForFinger(); }
int Tablet_FingerMode() { return ProcessDriver().FingerMode(); }
int Tablet_StartSign() { return ProcessDriver().StartSign(); }
void Tablet_ShowText(int x, int y, const char* text) {
  ProcessDriver().ShowText(x, y, text == nullptr ? std::string_view() : std::string_view(text));
}
int Tablet_GetPoints(int max_count, tagPenPacket* buffer) { return ProcessDriver().GetPoints(max_count, buffer); }
int Tablet_ClearScreen() { return ProcessDriver().ClearScreen(); }

}  // namespace qz::tablet
