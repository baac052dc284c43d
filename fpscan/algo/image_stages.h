// The algorithm's image stages that another library runs on its own grey
// images: the image type, smoothing and local contrast, the orientation field,
// foreground segmentation, smoothing along the ridges and binarisation. The
// fingerprint image quality library uses the algorithm through this header.
#ifndef QZ_FPSCAN_ALGO_IMAGE_STAGES_H_
#define QZ_FPSCAN_ALGO_IMAGE_STAGES_H_

#include "fpscan/algo/binarise.h"
#include "fpscan/algo/enhance.h"
#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/orientation_field.h"
#include "fpscan/algo/oriented_smoothing.h"
#include "fpscan/algo/segmentation.h"

#endif  // QZ_FPSCAN_ALGO_IMAGE_STAGES_H_
