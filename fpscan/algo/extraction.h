// The image stages of feature extraction: the grey image type, resampling,
// enhancement, the block and pixel orientation fields, the singular points,
// the segmentation of the ridge area, oriented smoothing and ridge repair,
// binarisation, thinning and skeleton repair, minutia detection, storing
// their results, and the pipeline and entry point that run them in order.
#ifndef QZ_FPSCAN_ALGO_EXTRACTION_H_
#define QZ_FPSCAN_ALGO_EXTRACTION_H_

#include "fpscan/algo/binarise.h"
#include "fpscan/algo/block_orientation.h"
#include "fpscan/algo/enhance.h"
#include "fpscan/algo/extraction_output.h"
#include "fpscan/algo/extraction_pipeline.h"
#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/minutiae_detect.h"
#include "fpscan/algo/orientation_estimate.h"
#include "fpscan/algo/orientation_field.h"
#include "fpscan/algo/oriented_smoothing.h"
#include "fpscan/algo/ridge_repair.h"
#include "fpscan/algo/segmentation.h"
#include "fpscan/algo/singular_points.h"
#include "fpscan/algo/skeleton.h"
#include "fpscan/algo/skeleton_repair.h"
#include "fpscan/algo/thinning.h"

#endif  // QZ_FPSCAN_ALGO_EXTRACTION_H_
