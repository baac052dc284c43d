/*
 * Turns the scanner's 8-bit BMP into a red PNG. A copy with whitened margins goes to the library's
 * recolouring function as Base64 text; the answer is decoded, its 24-bit pixels are widened to 32
 * bits, and the PNG writer gets the result. Lengths are checked before pixels are read by them, so
 * a short input or answer ends the call with -1.
 */
#include "signing/window/finger_image_lib.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "platform/shared_library.h"
#include "signing/common/app_log.h"
#include "signing/common/base64.h"
#include "signing/window/png_writer.h"

namespace qz::window {
namespace {

using signing::WriteAppLog;

using ChangeImageColorFn = int32_t(const char* text, int32_t length, int32_t color, char* out, int32_t* out_length);

constexpr size_t kGreyHeaderBytes = 1078;
constexpr size_t kColorHeaderBytes = 54;
constexpr int32_t kRed = 0xFF0000;
constexpr int kMarginPixels = 30;
constexpr int kMaxSide = 8192;

// White margins, in file (bottom-up) rows: the left and right 30 pixels of
// every row up to height - 6, the whole rows height - 5 to height - 2; the
// last row stays as it is.
void WhitenMargins(std::vector<uint8_t>& bmp, int width, int height) {
  // At 256 by 360, rows 0 to 354 keep columns 30 to 225, rows 355 to 358 turn white and row 359 is
  // untouched.
  if (height < 5) return;
  uint8_t* pixels = bmp.data() + kGreyHeaderBytes;
  for (int row = 0; row < height - 1; ++row) {
    // Rows lie exactly `width` bytes apart, which agrees with the four-byte row padding of a BMP
    // when the width is a multiple of four, as 256 is.
    uint8_t* line = pixels + static_cast<size_t>(row) * static_cast<size_t>(width);
    if (row >= height - 5) {
      std::fill(line, line + width, 255);
      continue;
    }
    const int margin = std::min(kMarginPixels, width);
    std::fill(line, line + margin, 255);
    std::fill(line + width - margin, line + width, 255);
  }
}

}  // namespace

int CFingerImageLib::ReddenFingerImage(std::span<const uint8_t> bmp, int width, int height,
                                       const std::string& png_path) {
  WriteAppLog("指纹红化");
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return -1;
  const size_t pixel_count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (bmp.size() < pixel_count + kGreyHeaderBytes) return -1;

  std::string error;
  const std::unique_ptr<platform::SharedLibrary> library = platform::SharedLibrary::OpenAbsolute(library_, &error);
  if (!library) {
    WriteAppLog("加载指纹图像处理库失败 error = " + std::to_string(errno));
    return -1;
  }
  auto* change_color = library->Function<ChangeImageColorFn>("LumChangeImageColor");
  if (change_color == nullptr || library->Symbol("LumBmp2Png") == nullptr ||
      library->Symbol("LumSaveImageFile") == nullptr) {
    WriteAppLog("获取指纹图像处理函数失败");
    return -1;
  }

  std::vector<uint8_t> grey(bmp.begin(), bmp.begin() + static_cast<ptrdiff_t>(pixel_count + kGreyHeaderBytes));
  WhitenMargins(grey, width, height);
  const std::string text = base::Base64Encode(grey);
  // Keeps the buffer size within int32_t: at most 42949672 characters, times 50, give 2147483600.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 50)) return -1;
  std::vector<char> out(text.size() * 50);
  // Carries the buffer's size in and is read back as the answer's length, so it is checked against
  // the buffer before use.
  int32_t out_length = static_cast<int32_t>(out.size());
  const int32_t result = change_color(text.c_str(), static_cast<int32_t>(text.size()), kRed, out.data(), &out_length);
  if (result != 0) {
    WriteAppLog("LumChangeImageColor error = " + std::to_string(result) + " \n");
    return result;
  }
  if (out_length < 0 || static_cast<size_t>(out_length) > out.size()) return -1;

  const std::vector<uint8_t> red =
      signing::Base64DecodeString(std::string_view(out.data(), static_cast<size_t>(out_length)));
  // For 256 by 360 pixels this asks for 54 + 276480 = 276534 bytes.
  if (red.size() < kColorHeaderBytes + pixel_count * 3) return -1;
  // The fourth byte of each pixel stays 0; rows keep the order in which the library returned them.
  std::vector<uint8_t> pixels(pixel_count * 4, 0);
  for (size_t i = 0; i < pixel_count; ++i) {
    std::copy_n(red.begin() + static_cast<ptrdiff_t>(kColorHeaderBytes + i * 3), 3,
                pixels.begin() + static_cast<ptrdiff_t>(i * 4));
  }
  return CPngWriter().write_png_file(png_path, pixels.data(), width, height, 32);
}

}  // namespace qz::window
