// The tablet driver's entry points. They act on one process-wide driver that
// finds tablets through hidraw, or the virtual tablet that QZ_VIRTUAL_TABLET
// names. Commands from several threads are run one at a time;
// Tablet_GetPoints runs beside them. The signing program owns a TabletDriver
// of its own made with SystemTabletOptions and does not use these.
#ifndef QZ_SIGNING_TABLET_TABLET_H_
#define QZ_SIGNING_TABLET_TABLET_H_

#include <memory>

#include "signing/tablet/presence_scan.h"
#include "signing/tablet/tablet_driver.h"
#include "signing/tablet/tablet_types.h"

namespace qz::tablet {

// The options of a driver over the system's tablets: hidraw, or the virtual
// tablet when QZ_VIRTUAL_TABLET names one.
TabletDriverOptions SystemTabletOptions();

// The kept presence answer over the system's USB devices, the kernel's
// announcements of their changes and the system clock.
std::unique_ptr<UsbPresence> MakeSystemUsbPresence();

// Whether a supported tablet is attached: the virtual tablet when
// QZ_VIRTUAL_TABLET names one, else `presence`'s answer.
bool IsTabletAttached(UsbPresence& presence);

// Non-zero when a supported tablet is plugged in (or the virtual one is set).
// The USB devices are walked again only after the kernel announced one added
// or removed, or once the last walk is a second old, so a call costs little
// between plugs.
int Tablet_IsAttached();
// Non-zero when no supported tablet is plugged in.
int Tablet_IsAbsent();

// Opens the tablet if needed and puts it into sign mode; fills `info` and the
// message id. 0, 1 (no tablet) or 4 (no acknowledgement).
int Tablet_Open(tagTabletInfo* info, int* message_id, void* window);
// Leaves sign mode, stops the reader and closes the device: 0, 1 or 4. After
// a 4 the tablet stays open.
int Tablet_Close(void* window);
// Leaves sign mode before a fingerprint is shown: 0 or 4.
int Tablet_ClearForFinger();
// Model 1 only: switches to fingerprint mode. Always 0.
int Tablet_FingerMode();
// Enters sign mode again: 0 or 4.
int Tablet_StartSign();
// The display pad only: shows at most 49 bytes of GBK `text` at (x, y).
void Tablet_ShowText(int x, int y, const char* text);
// Moves up to `max_count` queued packets, oldest first, into `buffer`;
// queued packets beyond `max_count` are dropped.
int Tablet_GetPoints(int max_count, tagPenPacket* buffer);
// Empties the packet ring and clears the pad's ink: 0, 1 or 4.
int Tablet_ClearScreen();

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_TABLET_H_
