// Pictures from encoded bytes or files (BMP, PNG, JPEG, GIF), through the
// bounded decoders of imaging/.
#ifndef QZ_SIGNING_WINDOW_BITMAP_LOADING_H_
#define QZ_SIGNING_WINDOW_BITMAP_LOADING_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "imaging/image.h"

namespace qz::window {

// The picture the bytes hold, or nullopt.
std::optional<imaging::Image> LoadBitmapFromMemory(std::span<const uint8_t> bytes);

// The picture in the existing regular file `path`; nullopt when it cannot be
// read, is empty, is 4 GiB or larger (or too large to hold), or does not decode.
std::optional<imaging::Image> LoadBitmapFromFile(const std::filesystem::path& path);

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_BITMAP_LOADING_H_
