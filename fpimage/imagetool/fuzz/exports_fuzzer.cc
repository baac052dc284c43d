// Hands arbitrary files, as Base64 text, to every export that reads a BMP:
// none may crash, write past the text it returns or fail to leave its output
// alone when it refuses. The first bytes choose the sizes asked for. The
// quality rating reads the whole raster but comes from a stand-in, so that
// only this library is under test.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fpimage/imagetool/base64.h"
#include "fpimage/imagetool/converters.h"
#include "fpimage/imagetool/lum_image_tool.h"

namespace {

constexpr char kSentinel = '\x7f';

void Check(bool condition) {
  if (!condition) std::abort();
}

// Output room for the largest result the small sizes below allow.
struct Output {
  std::vector<char> buffer = std::vector<char>(1 << 21, kSentinel);
  int32_t length = -1;

  void Verify(int32_t result) {
    if (result != 0) {
      Check(length == -1 && buffer[0] == kSentinel);
      return;
    }
    if (length == -1) return;  // an empty combination writes nothing
    Check(length > 0 && static_cast<size_t>(length) < buffer.size() && buffer[length] == kSentinel);
    length = -1;
    std::memset(buffer.data(), kSentinel, buffer.size());
  }
};

// A rating from every byte of the raster, so reads past it show up.
int RateRaster(int32_t width, int32_t height, const uint8_t* raster) {
  uint32_t sum = 0;
  for (int64_t i = 0; i < int64_t{width} * height; ++i) sum += raster[i];
  return static_cast<int>(sum % 101);
}

qz::imagetool::Converters WithStandInRating() {
  qz::imagetool::Converters converters = qz::imagetool::DefaultConverters();
  converters.rate_quality = RateRaster;
  return converters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::imagetool;
  static const ScopedConverters converters(WithStandInRating());
  if (size < 4) return 0;
  const int32_t w = data[0] % 64 - 4, h = data[1] % 64 - 4;
  const int32_t src_w = data[2], src_h = data[3];
  std::string text;
  if (Base64Encode(data + 4, static_cast<int32_t>(size - 4), &text) != 1) return 0;
  const int32_t length = static_cast<int32_t>(text.size());

  Output out;
  out.Verify(LumChangeImageColor(text.c_str(), length, 0xFF0000, out.buffer.data(), &out.length));
  out.Verify(LumGenImage(text.c_str(), length, text.c_str(), length, out.buffer.data(), &out.length));
  out.Verify(LumBmp2Png(text.c_str(), length, src_w, src_h, w, h, out.buffer.data(), &out.length));
  out.Verify(LumBmpSize(text.c_str(), length, src_w, src_h, w, h, out.buffer.data(), &out.length));
  out.Verify(LumBmpCutSize(text.c_str(), length, src_w, src_h, w, h, out.buffer.data(), &out.length));
  int32_t quality = -1;
  const int32_t rated = LumGetImageQuality(text.c_str(), length, &quality);
  Check(rated == -108 ? quality == -1 : (rated == 0 && quality >= 1));
  return 0;
}
