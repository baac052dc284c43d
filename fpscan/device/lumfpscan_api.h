/* The exported interface of libLumFPScanAPI.so: find and open a fingerprint
 * scanner, capture 256 x 288 grey images raw or as BMP file images, and turn
 * them into 512-byte templates. Every function answers 0 or a negative
 * ScanErrorCode (see scan_error.h); LUMFPSCAN_GetErrorInfo gives its text. */
#ifndef QZ_FPSCAN_DEVICE_LUMFPSCAN_API_H_
#define QZ_FPSCAN_DEVICE_LUMFPSCAN_API_H_

#include <stdint.h>

#define LUMFPSCAN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Waits while another thread captures (at most that capture's time-out), so
 * that its two commands to the scanner never fall between a capture's packets. */
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_DeviceInit(void);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_DeviceFree(void);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_OpenDevice(void** device, int32_t index);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_CloseDevice(void* device);
/* text: room for 43 bytes. */
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_GetErrorInfo(int32_t code, char* text);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_GetImageInfo(void* device, int32_t* width, int32_t* height, int32_t* dpi);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_BeginCapture(void* device);
/* raw: 73,728 bytes; timeout in seconds. */
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_GetFPRawData(void* device, int32_t timeout, uint8_t* raw);
/* bmp: 74,806 bytes. */
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_GetFPBmpData(void* device, int32_t timeout, uint8_t* bmp);
/* text: room for 46 bytes. */
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_GetDeviceInfo(void* device, char* text);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_SetLedStatus(int32_t a, int32_t b, int32_t c);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_GetLedStatus(int32_t a, int32_t b, int32_t c);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_GetDeviceCount(void);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_KeldaInit(void** algorithm);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_KeldaFree(void* algorithm);
/* record: 512 bytes. */
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_FeatureExtract(void* algorithm, int32_t tag, uint8_t* record);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_TemplateGeneralize(void* algorithm, const uint8_t* t1, const uint8_t* t2,
                                                      const uint8_t* t3, uint8_t* merged);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_Verify(void* algorithm, int32_t level, const uint8_t* t1, const uint8_t* t2,
                                          int32_t* score);
/* bmp: 1078 + stride * height bytes; sides at most 256 x 288. */
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_RawToBmp(const uint8_t* raw, uint8_t* bmp, int32_t width, int32_t height);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_BmpToRaw(const uint8_t* bmp, uint8_t* raw, int32_t* width, int32_t* height);
LUMFPSCAN_EXPORT int32_t LUMFPSCAN_ImgQuality(int32_t width, int32_t height, const uint8_t* raw, int32_t* quality);

#ifdef __cplusplus
}
#endif

#endif /* QZ_FPSCAN_DEVICE_LUMFPSCAN_API_H_ */
