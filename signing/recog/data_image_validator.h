// Attach-time check of a data image read from a file. It walks everything
// the attached stages will read (the section list with the one entry read
// past it, the model header, its code table and classifier tables, the
// chunks of the "SLM" block) and answers whether all of it lies inside
// `size` bytes and every count and index fits its table. An image that
// passes can be used without further bounds checks.
#ifndef QZ_SIGNING_RECOG_DATA_IMAGE_VALIDATOR_H_
#define QZ_SIGNING_RECOG_DATA_IMAGE_VALIDATOR_H_

#include <cstdint>

namespace qz::recog {

bool ValidateDataImage(const uint8_t* image, uint32_t size);

// The checks on a character model alone; `size` counts from the section start.
bool ValidateCharacterModel(const uint8_t* section, uint64_t size);

// The "SLM" chunk walk; `size` counts from the block start. Besides the
// bounds of every chunk it demands the twelve words of each "dpf" chunk and
// the level table of the "mse" lexicon's regions.
bool ValidateChunkBlock(const uint8_t* block, uint64_t size);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_DATA_IMAGE_VALIDATOR_H_
