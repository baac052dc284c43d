// The image stages of feature extraction: the grey image type, resampling,
// enhancement, the block and pixel orientation fields, the singular points and
// the segmentation of the ridge area, and storing their results.
#ifndef QZ_FPSCAN_ALGO_EXTRACTION_H_
#define QZ_FPSCAN_ALGO_EXTRACTION_H_

#include "fpscan/algo/block_orientation.h"
#include "fpscan/algo/enhance.h"
#include "fpscan/algo/extraction_output.h"
#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/orientation_estimate.h"
#include "fpscan/algo/orientation_field.h"
#include "fpscan/algo/segmentation.h"
#include "fpscan/algo/singular_points.h"

#endif  // QZ_FPSCAN_ALGO_EXTRACTION_H_
