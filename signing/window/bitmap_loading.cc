#include "signing/window/bitmap_loading.h"

#include <vector>

#include "imaging/codec.h"
#include "platform/files.h"

namespace qz::window {
namespace {

// Larger than any picture the decoders accept (8192 by 8192 at 4 bytes a
// pixel plus headers), far below the 4 GiB limit of the file format sizes.
constexpr uint64_t kMaxFileBytes = 512ull << 20;

}  // namespace

std::optional<imaging::Image> LoadBitmapFromMemory(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  return imaging::DecodeImage(bytes);
}

std::optional<imaging::Image> LoadBitmapFromFile(const std::filesystem::path& path) {
  const std::optional<std::vector<uint8_t>> bytes = platform::ReadBoundedFile(path, kMaxFileBytes - 1);
  if (!bytes) return std::nullopt;
  return LoadBitmapFromMemory(*bytes);
}

}  // namespace qz::window
