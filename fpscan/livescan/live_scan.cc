// libID_FprCap.so: the live-scan functions over the scanner library. One
// scanner, opened by LIVESCAN_Init, serves every channel.
#include <mutex>

#include "fpscan/device/lumfpscan_api.h"
#include "fpscan/device/raw_image.h"
#include "fpscan/livescan/finger_bmp.h"
#include "fpscan/livescan/livescan_api.h"

namespace {

using namespace qz::fpscan;

constexpr int kNoScanner = -4;
// Each poll for an image waits this many seconds (up to one more) for a finger.
constexpr int kPollSeconds = 1;

std::mutex& SessionMutex() {
  static std::mutex mutex;
  return mutex;
}
void* g_device = nullptr;

}  // namespace

int LIVESCAN_Init(void) {
  std::lock_guard lock(SessionMutex());
  if (g_device != nullptr) return 1;
  if (const int32_t rc = LUMFPSCAN_DeviceInit(); rc != 0) return rc;
  if (const int32_t rc = LUMFPSCAN_OpenDevice(&g_device, 0); rc != 0) {
    g_device = nullptr;
    LUMFPSCAN_DeviceFree();
    return rc;
  }
  return 1;
}

int LIVESCAN_Close(void) {
  std::lock_guard lock(SessionMutex());
  if (g_device != nullptr) {
    LUMFPSCAN_CloseDevice(g_device);
    g_device = nullptr;
    LUMFPSCAN_DeviceFree();
  }
  return 1;
}

int LIVESCAN_GetChannelCount(void) {
  const int32_t count = LUMFPSCAN_GetDeviceCount();
  return count < 1 ? kNoScanner : count;
}

int LIVESCAN_BeginCapture(int channel) {
  std::lock_guard lock(SessionMutex());
  return channel >= 1 && g_device != nullptr ? 1 : 0;
}

int LIVESCAN_GetFPBmpData_Red(int channel, unsigned char* buffer) {
  if (channel < 1 || buffer == nullptr) return 0;
  std::lock_guard lock(SessionMutex());
  if (g_device == nullptr) return kNoScanner;
  RawFingerImage raw;
  if (LUMFPSCAN_GetFPRawData(g_device, kPollSeconds, raw.data()) != 0) return 0;
  BuildLiveScanBmp(raw, buffer);
  return 1;
}

int LIVESCAN_GetMaxImageSize(int, int* width, int* height) {
  if (width != nullptr) *width = kLiveScanWidth;
  if (height != nullptr) *height = kLiveScanHeight;
  return 1;
}

int LIVESCAN_GetCaptWindow(int, int* x, int* y, int* width, int* height) {
  if (x != nullptr) *x = 0;
  if (y != nullptr) *y = 0;
  return LIVESCAN_GetMaxImageSize(0, width, height);
}

int LIVESCAN_SetCaptWindow(int, int x, int y, int width, int height) {
  return x == 0 && y == 0 && width == kLiveScanWidth && height == kLiveScanHeight ? 1 : 0;
}

int LIVESCAN_EndCapture(int) { return 1; }
