// The records the tablet driver hands to the signing window: pen and key
// packets, the device description filled at open, and the result codes of
// the driver's entry points.
#ifndef QZ_SIGNING_TABLET_TABLET_TYPES_H_
#define QZ_SIGNING_TABLET_TABLET_TYPES_H_

#include <cstdint>

namespace qz::tablet {

// One pen sample or pad key, 25 bytes without padding. x and y are in tablet
// units and fit 16 bits; pressure 0 means the pen is up. A key packet has
// x, y and pressure 0 and a `PadKey` code in `key`.
#pragma pack(push, 1)
struct tagPenPacket {
  int32_t x;
  int32_t y;
  int32_t pressure;
  uint8_t flag;  // always 0
  int32_t key;
  int32_t reserved;  // always 0
  int32_t time;      // milliseconds; nobody relies on its value
};
#pragma pack(pop)
static_assert(sizeof(tagPenPacket) == 25);

enum PadKey : int32_t {
  kPadKeyOk = 17,
  kPadKeyClear = 18,
  kPadKeyThird = 19,
};

// Filled by Tablet_Open: what the open tablet reports and its ranges.
struct tagTabletInfo {
  uint16_t vendor_id;
  uint16_t product_id;
  int32_t max_x;
  int32_t max_y;
  int32_t pressure_levels;  // always 1024
  int32_t reserved;         // 0
};
static_assert(sizeof(tagTabletInfo) == 20);

// Results of the Tablet_ entry points.
enum TabletResult : int32_t {
  kTabletOk = 0,
  kTabletNoDevice = 1,
  kTabletNoAcknowledgement = 4,
};

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_TABLET_TYPES_H_
