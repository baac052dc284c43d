// Drives every stage that reads a data image over one image, as a caller
// would after a successful attach: the interface calls in every mode, and
// feature extraction, projection, the template search, the gesture
// pre-classifier and the character recogniser on the model.
// Used by the hostile-image tests and the fuzz target.
#ifndef QZ_SIGNING_RECOG_TESTS_SUPPORT_IMAGE_EXERCISER_H_
#define QZ_SIGNING_RECOG_TESTS_SUPPORT_IMAGE_EXERCISER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz::recog::testing {

// Attaches `image` (4-aligned) with each language until one is accepted and
// then exercises it. Returns the accepting language, or 0.
int32_t ExerciseImage(const uint8_t* image, size_t size);

// A "CHS" image whose model uses every classifier table: direct and
// clustered groups, a column map, the nibble metric and a code table.
std::vector<uint8_t> SampleClassifierImage();

}  // namespace qz::recog::testing

#endif  // QZ_SIGNING_RECOG_TESTS_SUPPORT_IMAGE_EXERCISER_H_
