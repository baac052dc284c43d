// The live-scan capture library's nine functions, resolved by name from the
// loaded library (libID_FprCap.so in the program's library folder).
#ifndef QZ_SIGNING_WINDOW_LIVE_SCAN_H_
#define QZ_SIGNING_WINDOW_LIVE_SCAN_H_

#include "platform/shared_library.h"

namespace qz::window {

struct LiveScanApi {
  int (*Init)() = nullptr;
  int (*Close)() = nullptr;
  int (*GetChannelCount)() = nullptr;
  int (*GetMaxImageSize)(int, int*, int*) = nullptr;
  int (*GetCaptWindow)(int, int*, int*, int*, int*) = nullptr;
  int (*SetCaptWindow)(int, int, int, int, int) = nullptr;
  int (*BeginCapture)(int) = nullptr;
  int (*GetFPBmpData_Red)(int, unsigned char*) = nullptr;
  int (*EndCapture)(int) = nullptr;
};

enum class LiveScanBinding {
  kBound,
  kNoInitOrClose,    // LIVESCAN_Init or LIVESCAN_Close missing
  kMissingFunction,  // one of the other seven missing
};

// Resolves the nine functions of `library` into `api`; `api` is complete only
// for kBound.
LiveScanBinding BindLiveScan(const platform::SharedLibrary& library, LiveScanApi* api);

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_LIVE_SCAN_H_
