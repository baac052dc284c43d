/* libLumImgQ.so: rates an 8-bit grey fingerprint image from 1 (worst) to 100
 * (best) by how much of it shows reliable ridge flow and how reliable that
 * flow is. Stateless; every function may run on several threads at once.
 *
 * A raster is `height` rows of `width` bytes, row-major, without padding; the
 * caller promises that it holds width x height bytes. A result of 0 is no
 * rating: the input was refused or memory was short. */
#ifndef QZ_FPIMAGE_IMGQ_LUM_IMGQ_H_
#define QZ_FPIMAGE_IMGQ_LUM_IMGQ_H_

#include <stdint.h>

#define LUM_IMGQ_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The quality 1..100 of the raster; `reserved` is not read. 0 when `raster`
 * is null or a side lies outside 13..8192. */
LUM_IMGQ_EXPORT int32_t LumEx_GetQuality(int32_t width, int32_t height, const uint8_t* raster, const void* reserved);

/* Diagnostic variant: the quality as LumEx_GetQuality, except that a quality
 * of 50 or more becomes 20 when the fixed-threshold binary image is much
 * busier in one half than in the other. Also fills:
 *   stats[10]  0..3 busy-block share (percent), mean block variance,
 *              top-minus-bottom and left-minus-right variance of the binary
 *              image; 4..7 the same for the processed image; 8 the mean
 *              unreliability of the ridge area (255: none); 9 the ridge area
 *              in percent of the image;
 *   processed  the smoothed, binarised ridge image, background 255;
 *   binary     the raster thresholded at 160 (0 or 255).
 * 0, with nothing written, when a pointer is null, a side is below 40, the
 * image has more than 360,000 pixels, or more than 82 columns or 80 rows of
 * 8 x 8 blocks (widths from 664, heights from 648). */
LUM_IMGQ_EXPORT int32_t test_GetQuality(int32_t width, int32_t height, const uint8_t* raster, int32_t* stats,
                                        uint8_t* processed, uint8_t* binary);

#ifdef __cplusplus
}
#endif

#endif /* QZ_FPIMAGE_IMGQ_LUM_IMGQ_H_ */
