/*
 * Routes the pixel work through a table of function pointers that g_active selects. The default
 * table points at pixmorph and at a rating function that loads the quality library on each call. A
 * ScopedConverters switches g_active to its own copy of another table and restores the earlier one
 * when it ends.
 */
#include "fpimage/imagetool/converters.h"

#include "fpimage/pixmorph/pixmorph.h"
#include "platform/shared_library.h"

namespace qz::imagetool {
namespace {

constexpr char kQualityLibrary[] = "libLumImgQ.so";
constexpr char kQualityFunction[] = "LumEx_GetQuality";

using QualityFunction = int32_t(int32_t width, int32_t height, const uint8_t* raster, const void* reserved);

constexpr Converters kDefault = {
    .recolour = pixmorph::Recolour,
    .combine = pixmorph::Combine,
    .resize = pixmorph::Resize,
    .cut = pixmorph::Cut,
    .encode_png = pixmorph::EncodePng,
    .rate_quality = RateWithInstalledQualityLibrary,
};

const Converters* g_active = &kDefault;

}  // namespace

const Converters& ActiveConverters() {
  return *g_active;
}
const Converters& DefaultConverters() {
  return kDefault;
}

// g_active points into this object, so the caller's table may go away but this object must stay
// alive. Nested instances must end in reverse order, as each restores the table it found.
ScopedConverters::ScopedConverters(const Converters& converters) : previous_(g_active), converters_(converters) {
  g_active = &converters_;
}

ScopedConverters::~ScopedConverters() {
  g_active = previous_;
}

int RateWithQualityLibrary(const std::filesystem::path& library, int32_t width, int32_t height, const uint8_t* raster) {
  const std::unique_ptr<platform::SharedLibrary> loaded = platform::SharedLibrary::OpenAbsolute(library, nullptr);
  if (!loaded) return 0;
  QualityFunction* get_quality = loaded->Function<QualityFunction>(kQualityFunction);
  if (get_quality == nullptr) return 0;
  const uint8_t reserved[32] = {};
  // loaded holds the library until the return, so the function pointer stays valid during the
  // call.
  return get_quality(width, height, raster, reserved);
}

int RateWithInstalledQualityLibrary(int32_t width, int32_t height, const uint8_t* raster) {
  // The function's own address identifies the library that contains this code.
  const std::optional<std::filesystem::path> folder =
      platform::LibraryDirOf(reinterpret_cast<const void*>(&RateWithInstalledQualityLibrary));
  if (!folder) return 0;
  return RateWithQualityLibrary(*folder / kQualityLibrary, width, height, raster);
}

}  // namespace qz::imagetool
