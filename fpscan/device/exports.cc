// The 21 exports of libLumFPScanAPI.so, each handing over to the library's
// process-wide instance: the machine's scanners and the fixed-point
// algorithm. Nothing is thrown out of them.
#include "fpscan/device/lumfpscan_api.h"
#include "fpscan/device/scan_library.h"

using qz::fpscan::ScanLibrary;

namespace {

ScanLibrary& Library() { return ScanLibrary::Instance(); }

}  // namespace

int32_t LUMFPSCAN_DeviceInit(void) { return Library().DeviceInit(); }
int32_t LUMFPSCAN_DeviceFree(void) { return Library().DeviceFree(); }
int32_t LUMFPSCAN_OpenDevice(void** device, int32_t index) { return Library().OpenDevice(device, index); }
int32_t LUMFPSCAN_CloseDevice(void* device) { return Library().CloseDevice(device); }
// A static call that does not go through Library(), so a code can be turned into text without
// touching the shared instance.
int32_t LUMFPSCAN_GetErrorInfo(int32_t code, char* text) { return ScanLibrary::GetErrorInfo(code, text); }
int32_t LUMFPSCAN_GetImageInfo(void* device, int32_t* width, int32_t* height, int32_t* dpi) {
  return Library().GetImageInfo(device, width, height, dpi);
}
int32_t LUMFPSCAN_BeginCapture(void* device) { return Library().BeginCapture(device); }
// No buffer length travels with the call, so the caller must provide room for the whole image; the
// same holds for the bitmap below.
int32_t LUMFPSCAN_GetFPRawData(void* device, int32_t timeout, uint8_t* raw) {
  return Library().GetFPRawData(device, timeout, raw);
}
int32_t LUMFPSCAN_GetFPBmpData(void* device, int32_t timeout, uint8_t* bmp) {
  return Library().GetFPBmpData(device, timeout, bmp);
}
int32_t LUMFPSCAN_GetDeviceInfo(void* device, char* text) { return Library().GetDeviceInfo(device, text); }
// The three arguments are dropped, so the answer cannot depend on them.
int32_t LUMFPSCAN_SetLedStatus(int32_t, int32_t, int32_t) { return Library().SetLedStatus(); }
// Answers through the same call as the setter. The arguments are plain values, so no status could
// be handed back through them.
int32_t LUMFPSCAN_GetLedStatus(int32_t, int32_t, int32_t) { return Library().SetLedStatus(); }
int32_t LUMFPSCAN_GetDeviceCount(void) { return Library().GetDeviceCount(); }
// The handle comes back through `algorithm` and is what the extract, merge and verify exports take
// as their first argument.
int32_t LUMFPSCAN_KeldaInit(void** algorithm) { return Library().KeldaInit(algorithm); }
int32_t LUMFPSCAN_KeldaFree(void* algorithm) { return Library().KeldaFree(algorithm); }
int32_t LUMFPSCAN_FeatureExtract(void* algorithm, int32_t tag, uint8_t* record) {
  return Library().FeatureExtract(algorithm, tag, record);
}
// The inputs and `merged` are records of 512 bytes. For sealed inputs the answer is 0 with a
// sealed record in `merged`, or -222 with `merged` all zero.
int32_t LUMFPSCAN_TemplateGeneralize(void* algorithm, const uint8_t* t1, const uint8_t* t2, const uint8_t* t3,
                                     uint8_t* merged) {
  return Library().TemplateGeneralize(algorithm, t1, t2, t3, merged);
}
// For sealed records and levels 1 to 5 the answer is 0 when the score exceeds 12 * level + 35,
// otherwise -230. At level 3 the bound is 71, so a score of 72 passes and 71 does not.
int32_t LUMFPSCAN_Verify(void* algorithm, int32_t level, const uint8_t* t1, const uint8_t* t2, int32_t* score) {
  return Library().Verify(algorithm, level, t1, t2, score);
}
int32_t LUMFPSCAN_RawToBmp(const uint8_t* raw, uint8_t* bmp, int32_t width, int32_t height) {
  return Library().RawToBmp(raw, bmp, width, height);
}
// The size goes by pointer here and by value in RawToBmp, because a bitmap carries its own
// dimensions and a raw raster has none.
int32_t LUMFPSCAN_BmpToRaw(const uint8_t* bmp, uint8_t* raw, int32_t* width, int32_t* height) {
  return Library().BmpToRaw(bmp, raw, width, height);
}
int32_t LUMFPSCAN_ImgQuality(int32_t width, int32_t height, const uint8_t* raw, int32_t* quality) {
  return Library().ImgQuality(width, height, raw, quality);
}
