/* The live-scan interface of libID_FprCap.so, as the signing program uses it
 * to capture one fingerprint: initialise, count channels, poll for an image,
 * close. Functions answer 1 for success; LIVESCAN_GetChannelCount answers -4
 * when no scanner is attached. The image is an 8-bit grey BMP file of
 * 256 x 360 pixels (93,238 bytes). */
#ifndef QZ_FPSCAN_LIVESCAN_LIVESCAN_API_H_
#define QZ_FPSCAN_LIVESCAN_LIVESCAN_API_H_

#define LIVESCAN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the scanner library and opens the first scanner: 1, or the
 * scanner library's negative code. */
LIVESCAN_EXPORT int LIVESCAN_Init(void);
/* Closes what LIVESCAN_Init opened: 1. */
LIVESCAN_EXPORT int LIVESCAN_Close(void);
/* Attached scanners, or -4 when there is none. */
LIVESCAN_EXPORT int LIVESCAN_GetChannelCount(void);
/* 1 when a capture can be read on `channel` (1 or more): a scanner is open. */
LIVESCAN_EXPORT int LIVESCAN_BeginCapture(int channel);
/* Waits up to about two seconds for a finger; 1 when `buffer` (93,238 bytes)
 * holds its BMP, 0 when no finger came, -4 without an open scanner. */
LIVESCAN_EXPORT int LIVESCAN_GetFPBmpData_Red(int channel, unsigned char* buffer);
/* The image size: 256 x 360. 1. */
LIVESCAN_EXPORT int LIVESCAN_GetMaxImageSize(int channel, int* width, int* height);
/* The capture window: always the whole image. 1. */
LIVESCAN_EXPORT int LIVESCAN_GetCaptWindow(int channel, int* x, int* y, int* width, int* height);
/* 1 when asked for the whole image, 0 for any other window. */
LIVESCAN_EXPORT int LIVESCAN_SetCaptWindow(int channel, int x, int y, int width, int height);
/* 1. */
LIVESCAN_EXPORT int LIVESCAN_EndCapture(int channel);

#ifdef __cplusplus
}
#endif

#endif /* QZ_FPSCAN_LIVESCAN_LIVESCAN_API_H_ */
