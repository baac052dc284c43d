/*
 * Turns image files into rasters of exactly kRawImageSize bytes that stand in for captures.
 * NextImage lists the folder, picks a decoder by extension and goes on until one file decodes;
 * both decoders answer nullopt for what they cannot use, which is what lets it move on. What
 * changes from call to call is next_, so the whole search runs under the mutex.
 */
#include "fpscan/device/image_folder.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "fpscan/device/raw_image.h"
#include "imaging/bmp_codec.h"
#include "platform/files.h"

namespace qz::fpscan {
namespace {

namespace fs = std::filesystem;

constexpr uintmax_t kMaxImageFileSize = 1 << 20;

// Reads a decimal header field of a PGM after skipping blanks and comments.
bool ReadPgmNumber(std::span<const uint8_t> file, size_t* pos, int* value) {
  while (*pos < file.size()) {
    if (file[*pos] == '#') {
      while (*pos < file.size() && file[*pos] != '\n') ++*pos;
    } else if (std::isspace(file[*pos])) {
      ++*pos;
    } else {
      break;
    }
  }
  int v = 0;
  size_t digits = 0;
  // Six digits at most keep v within 999999, so the int cannot overflow. A longer number leaves
  // its other digits for the next field: "1234567" reads as 123456, then 7.
  while (*pos < file.size() && std::isdigit(file[*pos]) && digits < 6) {
    v = v * 10 + (file[*pos] - '0');
    ++*pos;
    ++digits;
  }
  *value = v;
  return digits > 0;
}

std::string Extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

std::optional<std::vector<uint8_t>> DecodeScannerPgm(std::span<const uint8_t> file) {
  if (file.size() < 2 || file[0] != 'P' || file[1] != '5') return std::nullopt;
  size_t pos = 2;
  int width = 0;
  int height = 0;
  int maxval = 0;
  if (!ReadPgmNumber(file, &pos, &width) || !ReadPgmNumber(file, &pos, &height) ||
      !ReadPgmNumber(file, &pos, &maxval)) {
    return std::nullopt;
  }
  if (width != kRawImageWidth || height != kRawImageHeight || maxval != 255) return std::nullopt;
  // Exactly one whitespace byte ends the header. Skipping more would swallow leading pixels whose
  // grey value is that of a blank, such as 10 or 32.
  if (pos >= file.size() || !std::isspace(file[pos])) return std::nullopt;
  ++pos;
  // pos is at most file.size() here, so the subtraction cannot wrap. Bytes after the raster are
  // ignored.
  if (file.size() - pos < kRawImageSize) return std::nullopt;
  return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(pos),
                              file.begin() + static_cast<std::ptrdiff_t>(pos + kRawImageSize));
}

std::optional<std::vector<uint8_t>> DecodeScannerBmp(std::span<const uint8_t> file) {
  const std::optional<imaging::Image> image = imaging::DecodeBmp(file);
  if (!image || image->width() != kRawImageWidth || image->height() != kRawImageHeight) return std::nullopt;
  std::vector<uint8_t> raster(kRawImageSize);
  std::transform(image->pixels().begin(), image->pixels().end(), raster.begin(),
                 [](imaging::Argb c) { return imaging::GreenOf(c); });
  return raster;
}

bool FolderImageSource::NextImage(std::vector<uint8_t>* raster) {
  std::lock_guard lock(mutex_);
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string ext = Extension(entry.path());
    if (ext == ".pgm" || ext == ".bmp") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes next_ mean the same file from call to call while
  // the folder is unchanged.
  std::sort(files.begin(), files.end());
  for (size_t tried = 0; tried < files.size(); ++tried) {
    const fs::path& path = files[(next_ + tried) % files.size()];
    const std::optional<std::vector<uint8_t>> bytes = platform::ReadBoundedFile(path, kMaxImageFileSize);
    if (!bytes) continue;
    std::optional<std::vector<uint8_t>> decoded =
        Extension(path) == ".pgm" ? DecodeScannerPgm(*bytes) : DecodeScannerBmp(*bytes);
    if (!decoded) continue;
    // With 3 files, next_ = 2 and an undecodable last file, index 2 is tried, then index 0, and
    // next_ becomes (2 + 1 + 1) % 3 = 1.
    next_ = (next_ + tried + 1) % files.size();
    *raster = std::move(*decoded);
    return true;
  }
  return false;
}

}  // namespace qz::fpscan
