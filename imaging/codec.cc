/*
 * Chooses a decoder for a file held in memory by comparing its first bytes with fixed signatures.
 * SniffFormat does the comparing and DecodeImage switches on its answer. The same bytes and error
 * pointer go on unchanged, so the chosen reader's picture or reason reaches the caller as it is.
 */
#include "imaging/codec.h"

#include <algorithm>
#include <array>

namespace qz::imaging {
namespace {

// The size test comes first because std::equal reads magic.size() bytes of the file: a two-byte
// file can match BM but is refused for the longer signatures.
bool StartsWith(std::span<const uint8_t> file, std::span<const uint8_t> magic) {
  return file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin());
}

}  // namespace

std::optional<ImageFormat> SniffFormat(std::span<const uint8_t> file) {
  static constexpr std::array<uint8_t, 2> kBmp = {'B', 'M'};
  static constexpr std::array<uint8_t, 3> kJpeg = {0xFF, 0xD8, 0xFF};
  static constexpr std::array<uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr std::array<uint8_t, 6> kGif87 = {'G', 'I', 'F', '8', '7', 'a'};
  static constexpr std::array<uint8_t, 6> kGif89 = {'G', 'I', 'F', '8', '9', 'a'};
  if (StartsWith(file, kBmp)) return ImageFormat::kBmp;
  if (StartsWith(file, kJpeg)) return ImageFormat::kJpeg;
  if (StartsWith(file, kPng)) return ImageFormat::kPng;
  if (StartsWith(file, kGif87) || StartsWith(file, kGif89)) return ImageFormat::kGif;
  return std::nullopt;
}

std::optional<Image> DecodeImage(std::span<const uint8_t> file, std::string* error) {
  const std::optional<ImageFormat> format = SniffFormat(file);
  if (!format) {
    if (error) *error = "unknown image format";
    return std::nullopt;
  }
  switch (*format) {
    case ImageFormat::kBmp:
      return DecodeBmp(file, error);
    case ImageFormat::kJpeg:
      return DecodeJpeg(file, error);
    case ImageFormat::kPng:
      return DecodePng(file, error);
    case ImageFormat::kGif:
      return DecodeGif(file, error);
  }
  return std::nullopt;
}

}  // namespace qz::imaging
