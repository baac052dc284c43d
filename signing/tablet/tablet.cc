/*
 * Exposes the tablet as plain functions over two process-wide objects, each built on first use.
 * Opening, signing and drawing calls go to the one driver, so all callers share its state, while
 * the attachment questions go to the USB presence cache and never touch the driver.
 */
#include "signing/tablet/tablet.h"

#include <string_view>

#include "base/clock.h"
#include "signing/tablet/presence_scan.h"
#include "signing/tablet/tablet_driver.h"
#include "signing/tablet/virtual_tablet_setting.h"

namespace qz::tablet {
namespace {

TabletDriver& ProcessDriver() {
  static TabletDriver driver(SystemTabletOptions());
  return driver;
}

UsbPresence& ProcessUsbPresence() {
  static const std::unique_ptr<UsbPresence> presence = MakeSystemUsbPresence();
  return *presence;
}

}  // namespace

TabletDriverOptions SystemTabletOptions() {
  TabletDriverOptions options;
  options.backend_factory = MakeTabletBackend;
  return options;
}

std::unique_ptr<UsbPresence> MakeSystemUsbPresence() {
  return std::make_unique<UsbPresence>("/sys/bus/usb/devices", hid::OpenKernelUevents(), base::SystemClock());
}

bool IsTabletAttached(UsbPresence& presence) {
  // A virtual tablet set in the environment counts as attached, whatever the USB folder shows.
  if (VirtualTabletFromEnvironment()) return true;
  return presence.IsAttached();
}

int Tablet_IsAttached() {
  return IsTabletAttached(ProcessUsbPresence()) ? 1 : 0;
}

int Tablet_IsAbsent() {
  // Derived from the other answer, so for one call exactly one of 0 and 1 flips: attached 1 gives
  // 0 here.
  return Tablet_IsAttached() ? 0 : 1;
}

int Tablet_Open(tagTabletInfo* info, int* message_id, void* window) {
  return ProcessDriver().Open(info, message_id, window);
}
int Tablet_Close(void* window) {
  return ProcessDriver().Close(window);
}
int Tablet_ClearForFinger() {
  return ProcessDriver().ClearForFinger();
}
int Tablet_FingerMode() {
  return ProcessDriver().FingerMode();
}
int Tablet_StartSign() {
  return ProcessDriver().StartSign();
}
void Tablet_ShowText(int x, int y, const char* text) {
  // A null text becomes an empty view, because building a string_view from a null pointer is
  // undefined.
  ProcessDriver().ShowText(x, y, text == nullptr ? std::string_view() : std::string_view(text));
}
int Tablet_GetPoints(int max_count, tagPenPacket* buffer) {
  return ProcessDriver().GetPoints(max_count, buffer);
}
int Tablet_ClearScreen() {
  return ProcessDriver().ClearScreen();
}

}  // namespace qz::tablet
