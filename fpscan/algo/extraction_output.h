// Moving extraction results into their destinations: the block field and the
// singular points into the `ParsedFeatures`, and the minutia marks into the
// image handed back to the caller.
#ifndef QZ_FPSCAN_ALGO_EXTRACTION_OUTPUT_H_
#define QZ_FPSCAN_ALGO_EXTRACTION_OUTPUT_H_

#include <cstdint>

#include "fpscan/algo/block_orientation.h"
#include "fpscan/algo/features.h"
#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/singular_points.h"

namespace qz::fpalgo {

// Copies the block field into `fieldCols`, `fieldRows` and `field`, keeping at
// most 128 columns and rows (an image of at most 2048 pixels a side fits).
void StoreBlockField(const BlockField& field, ParsedFeatures& features);

// Copies the singular points (at most 8) into the singular-point arrays.
void StoreSingularPoints(const SingularPointList& points, ParsedFeatures& features);

// Blackens each of the first min(`minutiaCount`, `max_marked`) minutiae with
// its eight neighbours; pixels outside the image are left alone.
void MarkMinutiae(Image2D& image, const ParsedFeatures& features, int32_t max_marked);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_EXTRACTION_OUTPUT_H_
