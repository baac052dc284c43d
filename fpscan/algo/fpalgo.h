// The fixed-point fingerprint algorithm: context and parameter profile,
// feature-data codec, matcher, template merge and block-variance quality.
#ifndef QZ_FPSCAN_ALGO_FPALGO_H_
#define QZ_FPSCAN_ALGO_FPALGO_H_

#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/features.h"
#include "fpscan/algo/fixed_point.h"
#include "fpscan/algo/image_quality.h"
#include "fpscan/algo/matcher.h"
#include "fpscan/algo/merge.h"

#endif  // QZ_FPSCAN_ALGO_FPALGO_H_
