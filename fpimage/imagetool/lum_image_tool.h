/* libLumImageTool.so: seven stateless operations on images that cross the
 * interface as Base64 text of whole image files (standard alphabet, "="
 * padding, no line breaks).
 *
 * Input text: `text` and its `length`; the text ends at `length` or at its
 * first zero byte, whichever comes first. The BMP exports read the size from
 * the decoded file's header (width at byte 18, height at byte 22) and refuse
 * files shorter than the 54-byte header.
 *
 * Output text: copied into `out` WITHOUT a terminator, its length stored
 * through `outLength`. There is no capacity argument: the caller promises
 * that `out` holds the whole text (the value passed in through `outLength` is
 * not read). Results are at most four thirds of a 24-bit BMP of the result's
 * size plus a few kilobytes; the signing program offers 50 times the input
 * text's length.
 *
 * Every function returns 0 on success or its negative code; a failure leaves
 * `out` and `outLength` unchanged. Sides above 8192 pixels, or sizes whose
 * work buffers do not fit in 32 bits, are refused with the function's code.
 * All functions may run on several threads at once. */
#ifndef QZ_FPIMAGE_IMAGETOOL_LUM_IMAGE_TOOL_H_
#define QZ_FPIMAGE_IMAGETOOL_LUM_IMAGE_TOOL_H_

#include <stdint.h>

#define LUM_IMAGE_TOOL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Recolours a fingerprint: dark ridges take `colour` (0xRRGGBB), white stays
 * white; the result is a bottom-up 24-bit BMP. -101: no text or output,
 * undecodable text, width or height above 1000 (negative counts as above),
 * conversion or encoding failed; -110: the file is no readable image. */
LUM_IMAGE_TOOL_EXPORT int32_t LumChangeImageColor(const char* text, int32_t length, int32_t colour, char* out,
                                                  int32_t* outLength);

/* Lays the two images on one white sheet as large as the larger of each side,
 * the darker ink winning, as a bottom-up 24-bit BMP. -102: a text or the
 * output missing, undecodable text, no positive size, combining or encoding
 * failed. Returns 0 and writes nothing when the combination came out empty. */
LUM_IMAGE_TOOL_EXPORT int32_t LumGenImage(const char* textA, int32_t lengthA, const char* textB, int32_t lengthB,
                                          char* out, int32_t* outLength);

/* Resizes a srcWidth x srcHeight BMP (each at most 1000) to dstWidth x
 * dstHeight and returns it as a PNG file. -103: no text or output,
 * undecodable text, header size not as given, sizes not allowed, conversion
 * or encoding failed. */
LUM_IMAGE_TOOL_EXPORT int32_t LumBmp2Png(const char* text, int32_t length, int32_t srcWidth, int32_t srcHeight,
                                         int32_t dstWidth, int32_t dstHeight, char* out, int32_t* outLength);

/* Decodes the text and writes its bytes to `path`, creating missing folders.
 * The path may use '\' or '/' as separators (doubled ones count as one) and
 * must contain at least one. The bytes go to a new file beside `path` that
 * replaces it once complete, so a failed save leaves a file already at `path`
 * whole; only a regular file that may be written is replaced. A link at
 * `path` is followed to its final target, which is made when missing. Where
 * the folder may not be written but the file may, the file is written in
 * place (a full disk or a size limit is still found before a byte changes,
 * where the file system can reserve the room). `reserved` is not used. -104:
 * no path or text, no separator, folders not created, text undecodable or
 * empty, file not written completely or not put in place; folders may have
 * been created by then. */
LUM_IMAGE_TOOL_EXPORT int32_t LumSaveImageFile(const char* text, int32_t length, const char* path, int32_t reserved);

/* Rates an 8-bit grey fingerprint BMP from 1 (worst) to 100 with the
 * libLumImgQ.so beside this library (in the folder it was loaded from, not
 * the calling program's) and stores the rating through `quality`. -108: no text or `quality`, undecodable text, width or
 * height outside 1..1000, the quality library missing, no positive rating. */
LUM_IMAGE_TOOL_EXPORT int32_t LumGetImageQuality(const char* text, int32_t length, int32_t* quality);

/* Resizes a srcWidth x srcHeight BMP to dstWidth x dstHeight as a bottom-up
 * 24-bit BMP. -103 as LumBmp2Png, with no upper bound of 1000 on the source. */
LUM_IMAGE_TOOL_EXPORT int32_t LumBmpSize(const char* text, int32_t length, int32_t srcWidth, int32_t srcHeight,
                                         int32_t dstWidth, int32_t dstHeight, char* out, int32_t* outLength);

/* Cuts the centre out of a BMP, whatever srcWidth and srcHeight say:
 * cutWidth x cutHeight when both are positive; the whole width and cutHeight
 * rows when cutWidth is 0 and cutHeight positive; the whole image when
 * cutWidth is 0 and cutHeight negative. The result is a bottom-up 24-bit BMP.
 * -109: no text; -103: no output, undecodable text, any other cut size or a
 * piece larger than the image, conversion or encoding failed. */
LUM_IMAGE_TOOL_EXPORT int32_t LumBmpCutSize(const char* text, int32_t length, int32_t srcWidth, int32_t srcHeight,
                                            int32_t cutWidth, int32_t cutHeight, char* out, int32_t* outLength);

#ifdef __cplusplus
}
#endif

#endif /* QZ_FPIMAGE_IMAGETOOL_LUM_IMAGE_TOOL_H_ */
