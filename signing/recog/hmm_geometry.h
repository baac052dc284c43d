// Integer direction helpers of the HMM verifier, shared with the line
// segmentation: direction quantisers, circular differences, the table
// angle of a vector and the iterative square root the verifier measures
// lengths with.
#ifndef QZ_SIGNING_RECOG_HMM_GEOMETRY_H_
#define QZ_SIGNING_RECOG_HMM_GEOMETRY_H_

#include <cstdint>

namespace qz::recog {

// Direction index of (dx, dy) in 0..N-1 for N = 16, 32 or 256, and in 0..7
// for any other N. 0 is +x; indexes grow toward +y. (0, 0) is 0.
int32_t DirectionQuantizer(int32_t dx, int32_t dy, int32_t n);

// end - start, plus m when negative, minus m when above m.
int32_t CircularDiff(int32_t start, int32_t end, int32_t m);

// d = |b - a|; m - d when d exceeds m / 2, else d.
int32_t CircularDistance(int32_t a, int32_t b, int32_t m);

// Angle of (dx, dy) in degrees 0..359 from the 129-entry arctangent table
// (entry k: the angle whose tangent is k / 128). (0, 0) is 0.
int32_t VectorAngle(int32_t dx, int32_t dy, const uint8_t* arctangent);

// Rounded-down square root of dx^2 + dy^2 by the verifier's Newton
// iteration; 0 for (0, 0).
int32_t HmmRoot(int32_t dx, int32_t dy);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_HMM_GEOMETRY_H_
