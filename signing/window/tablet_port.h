// The tablet driver as the signing window uses it. DriverTabletPort forwards
// to a TabletDriver and a presence answer the program owns; tests put a fake
// here.
#ifndef QZ_SIGNING_WINDOW_TABLET_PORT_H_
#define QZ_SIGNING_WINDOW_TABLET_PORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "signing/tablet/presence_scan.h"
#include "signing/tablet/tablet_driver.h"
#include "signing/tablet/tablet_types.h"

namespace qz::window {

class TabletPort {
 public:
  virtual ~TabletPort() = default;
  virtual int IsAbsent() = 0;
  // How many USB devices the presence answer looked at.
  virtual size_t UsbDevicesSeen() = 0;
  virtual int Open(tablet::tagTabletInfo* info) = 0;
  // Opens the session's pad (`product_id`) again after it went away, and no
  // other model; 0, 1 or 4 as Open.
  virtual int Reopen(uint16_t product_id, tablet::tagTabletInfo* info) = 0;
  // Why the last Open or Reopen did not open a tablet.
  virtual tablet::OpenFailure LastOpenFailure() = 0;
  // Whether the tablet is open and its reader has not failed: false once the
  // pad is pulled out.
  virtual bool DeviceOpen() = 0;
  virtual int Close() = 0;
  virtual int StartSign() = 0;
  virtual int ClearScreen() = 0;
  // Leaves sign mode before a fingerprint is shown.
  virtual int ClearForFinger() = 0;
  // Switches the pad to fingerprint mode (where the model has one).
  virtual int FingerMode() = 0;
  // `text` is GBK.
  virtual void ShowText(int x, int y, const std::string& text) = 0;
  // Waits about 10 ms itself when nothing is queued, 100 ms while no tablet is open.
  virtual int GetPoints(int max_count, tablet::tagPenPacket* buffer) = 0;
};

class DriverTabletPort final : public TabletPort {
 public:
  DriverTabletPort(tablet::TabletDriver& driver, tablet::UsbPresence& presence)
      : driver_(driver), presence_(presence) {}

  int IsAbsent() override;
  size_t UsbDevicesSeen() override;
  int Open(tablet::tagTabletInfo* info) override;
  int Reopen(uint16_t product_id, tablet::tagTabletInfo* info) override;
  tablet::OpenFailure LastOpenFailure() override;
  bool DeviceOpen() override;
  int Close() override;
  int StartSign() override;
  int ClearScreen() override;
  int ClearForFinger() override;
  int FingerMode() override;
  void ShowText(int x, int y, const std::string& text) override;
  int GetPoints(int max_count, tablet::tagPenPacket* buffer) override;

 private:
  tablet::TabletDriver& driver_;
  tablet::UsbPresence& presence_;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_TABLET_PORT_H_
