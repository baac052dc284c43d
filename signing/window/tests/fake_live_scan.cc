// A live-scan library of our own for the binding tests: the complete build
// exports all nine functions, FAKE_LIVE_SCAN_NO_CAPTURE leaves out the
// capture functions and FAKE_LIVE_SCAN_NO_INIT leaves out LIVESCAN_Init.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef FAKE_LIVE_SCAN_NO_INIT
FAKE_EXPORT int LIVESCAN_Init() { return 1; }
#endif
FAKE_EXPORT int LIVESCAN_Close() { return 1; }
FAKE_EXPORT int LIVESCAN_GetChannelCount() { return -4; }
FAKE_EXPORT int LIVESCAN_GetMaxImageSize(int, int* w, int* h) {
  *w = 256;
  *h = 360;
  return 1;
}
FAKE_EXPORT int LIVESCAN_GetCaptWindow(int, int*, int*, int*, int*) { return 1; }
FAKE_EXPORT int LIVESCAN_SetCaptWindow(int, int, int, int, int) { return 1; }
#ifndef FAKE_LIVE_SCAN_NO_CAPTURE
FAKE_EXPORT int LIVESCAN_BeginCapture(int) { return 1; }
FAKE_EXPORT int LIVESCAN_GetFPBmpData_Red(int, unsigned char*) { return 0; }
FAKE_EXPORT int LIVESCAN_EndCapture(int) { return 1; }
#endif
