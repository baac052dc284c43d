#include "signing/tablet/tablet.h"
#include "signing/window/tablet_port.h"

namespace qz::window {

// Presence is a scan of the attached devices, not a question for the driver.
int DriverTabletPort::IsAbsent() {
  return tablet::IsTabletAttached(presence_) ? 0 : 1;
}

size_t DriverTabletPort::UsbDevicesSeen() {
  return presence_.devices_seen();
}

int DriverTabletPort::Open(tablet::tagTabletInfo* info) {
  int message_id = 0;
  return driver_.Open(info, &message_id, nullptr);
}

int DriverTabletPort::Reopen(uint16_t product_id, tablet::tagTabletInfo* info) {
  return driver_.Reopen(product_id, info);
}

tablet::OpenFailure DriverTabletPort::LastOpenFailure() {
  return driver_.open_failure();
}

bool DriverTabletPort::DeviceOpen() {
  return driver_.device_open();
}

int DriverTabletPort::Close() {
  return driver_.Close(nullptr);
}
int DriverTabletPort::StartSign() {
  return driver_.StartSign();
}
int DriverTabletPort::ClearScreen() {
  return driver_.ClearScreen();
}
int DriverTabletPort::ClearForFinger() {
  return driver_.ClearForFinger();
}
int DriverTabletPort::FingerMode() {
  return driver_.FingerMode();
}

// The text ends at its first NUL, as the C string it is for the pad.
void DriverTabletPort::ShowText(int x, int y, const std::string& text) {
  driver_.ShowText(x, y, text.c_str());
}

int DriverTabletPort::GetPoints(int max_count, tablet::tagPenPacket* buffer) {
  return driver_.GetPoints(max_count, buffer);
}

}  // namespace qz::window
