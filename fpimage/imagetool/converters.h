// The pixel work behind the exports, reached through one table so that tests
// can put their own functions in its place: the image conversions and the
// fingerprint quality rating of libLumImgQ.so.
#ifndef QZ_FPIMAGE_IMAGETOOL_CONVERTERS_H_
#define QZ_FPIMAGE_IMAGETOOL_CONVERTERS_H_

#include <cstdint>
#include <filesystem>
#include <span>

namespace qz::imagetool {

// Each conversion behaves as its namesake in fpimage/pixmorph/pixmorph.h.
// rate_quality answers a quality 1..100, or 0 or less when there is none.
struct Converters {
  int (*recolour)(std::span<const uint8_t> file, int width, int height, int32_t colour, std::span<uint8_t> out);
  int (*combine)(std::span<const uint8_t> file_a, std::span<const uint8_t> file_b, std::span<uint8_t> out);
  int (*resize)(std::span<const uint8_t> file, int src_width, int src_height, std::span<uint8_t> out, int dst_width,
                int dst_height);
  int (*cut)(std::span<const uint8_t> file, int width, int height, std::span<uint8_t> out, int cut_width,
             int cut_height);
  int (*encode_png)(std::span<const uint8_t> file, int width, int height, std::span<uint8_t> out);
  int (*rate_quality)(int32_t width, int32_t height, const uint8_t* raster);
};

// The table the exports use: pixmorph and the installed quality library,
// unless a ScopedConverters is alive.
const Converters& ActiveConverters();

// Puts `converters` in place of the active table for its lifetime. For
// tests; not to be used while exports run on other threads.
class ScopedConverters {
 public:
  explicit ScopedConverters(const Converters& converters);
  ~ScopedConverters();
  ScopedConverters(const ScopedConverters&) = delete;
  ScopedConverters& operator=(const ScopedConverters&) = delete;

 private:
  const Converters* previous_;
  Converters converters_;
};

// The production table.
const Converters& DefaultConverters();

// Loads `library` (an absolute path), calls its LumEx_GetQuality on the
// width x height raster of 8-bit grey pixels (rows from the top, no padding)
// and unloads it. Returns its answer, or 0 when the library or the function
// is missing.
int RateWithQualityLibrary(const std::filesystem::path& library, int32_t width, int32_t height, const uint8_t* raster);

// RateWithQualityLibrary on libLumImgQ.so in the folder libLumImageTool.so
// was loaded from, whichever program loaded it; 0 when this code is not in a
// loaded library (a program linked with it statically).
int RateWithInstalledQualityLibrary(int32_t width, int32_t height, const uint8_t* raster);

}  // namespace qz::imagetool

#endif  // QZ_FPIMAGE_IMAGETOOL_CONVERTERS_H_
