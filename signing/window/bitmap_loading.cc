#include "signing/window/bitmap_loading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "imaging/codec.h"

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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<uint64_t>(info.st_size) >= kMaxFileBytes) {
    close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done != bytes.size()) return std::nullopt;
  return LoadBitmapFromMemory(bytes);
}

}  // namespace qz::window
