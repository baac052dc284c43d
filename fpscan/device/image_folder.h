// The virtual scanner's fingers: the 256 x 288 8-bit grey images (binary PGM
// or BMP) in a folder, handed out in turn by file name, starting again after
// the last. Files of another size or format are passed over; the folder is
// read again at every capture, so images may be added while it runs.
#ifndef QZ_FPSCAN_DEVICE_IMAGE_FOLDER_H_
#define QZ_FPSCAN_DEVICE_IMAGE_FOLDER_H_

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "fpscan/device/scanner_simulator.h"

namespace qz::fpscan {

// The raster (rows from the top) of a binary PGM ("P5", maxval 255) of
// 256 x 288 pixels; nullopt for anything else.
std::optional<std::vector<uint8_t>> DecodeScannerPgm(std::span<const uint8_t> file);

// The same from a BMP of 256 x 288 pixels (grey taken from the green channel).
std::optional<std::vector<uint8_t>> DecodeScannerBmp(std::span<const uint8_t> file);

class FolderImageSource final : public ImageSource {
 public:
  explicit FolderImageSource(std::filesystem::path folder) : folder_(std::move(folder)) {}
  bool NextImage(std::vector<uint8_t>* raster) override;

 private:
  std::mutex mutex_;
  std::filesystem::path folder_;
  size_t next_ = 0;
};

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_IMAGE_FOLDER_H_
