// Result codes of the scanner library's exports and the texts that
// LUMFPSCAN_GetErrorInfo hands out for them. The texts are GBK bytes, the
// encoding the library's callers read them in.
#ifndef QZ_FPSCAN_DEVICE_SCAN_ERROR_H_
#define QZ_FPSCAN_DEVICE_SCAN_ERROR_H_

#include <cstdint>
#include <string_view>

namespace qz::fpscan {

enum ScanErrorCode : int32_t {
  kScanOk = 0,
  kScanNoDevice = -100,
  kScanNotAuthorised = -101,
  kScanNotInitialised = -102,
  kScanNotOpen = -103,
  kScanCaptureBusy = -110,
  kScanCaptureNotPrepared = -111,
  kScanCaptureFailed = -112,
  kScanCaptureTimeout = -113,
  kScanAlgorithmInitFailed = -200,
  kScanNoFingerprintInBuffer = -210,
  kScanPoorQuality = -211,
  kScanNotBmp = -212,
  kScanAlgorithmNotReady = -220,
  kScanExtractFailed = -221,
  kScanMergeFailed = -222,
  kScanMatchFailed = -230,
  kScanBadArgument = -900,
  kScanOutOfMemory = -901,
  kScanNotImplemented = -902,
  kScanOtherError = -910,
};

// The GBK text for `code`, without terminator; codes outside the table get
// the text for an unknown code. The longest text is kLongestScanErrorText bytes.
std::string_view ScanErrorText(int32_t code);
inline constexpr size_t kLongestScanErrorText = 42;

// What LUMFPSCAN_GetDeviceInfo reports: the library version, maker and model
// (GBK, 45 bytes without terminator).
inline constexpr std::string_view kScanDeviceInfoText =
    "1.0.0.8,\xB0\xD8\xEE\xA3\xBF\xCB,\xB0\xEB\xB5\xBC\xCC\xE5\xBB\xEE\xCC\xE5\xD6\xB8\xCE\xC6\xB2\xC9\xBC\xAF"
    "\xD2\xC7,KV-PLM330";

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_SCAN_ERROR_H_
