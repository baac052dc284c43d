#include "signing/tablet/tablet.h"
#include "signing/window/tablet_port.h"

namespace qz::window {

int DriverTabletPort::IsAbsent() { return tablet::Tablet_IsAbsent(); }

int DriverTabletPort::Open(tablet::tagTabletInfo* info) {
  int message_id = 0;
  return tablet::Tablet_Open(info, &message_id, nullptr);
}

int DriverTabletPort::Close() { return tablet::Tablet_Close(nullptr); }
int DriverTabletPort::StartSign() { return tablet::Tablet_StartSign(); }
int DriverTabletPort::ClearScreen() { return tablet::Tablet_ClearScreen(); }
int DriverTabletPort::ClearForFinger() { return tablet::Tablet_ClearForFinger(); }
int DriverTabletPort::FingerMode() { return tablet::Tablet_FingerMode(); }

void DriverTabletPort::ShowText(int x, int y, const std::string& text) {
  tablet::Tablet_ShowText(x, y, text.c_str());
}

int DriverTabletPort::GetPoints(int max_count, tablet::tagPenPacket* buffer) {
  return tablet::Tablet_GetPoints(max_count, buffer);
}

}  // namespace qz::window
