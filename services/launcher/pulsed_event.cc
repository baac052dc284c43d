/*
 * Wakes a waiter through its existing FIFO and reports whether the byte was written.
 */
#include "services/launcher/pulsed_event.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::services {

bool PulseNamedEvent(const std::filesystem::path& run_folder, std::string_view name) {
  constexpr std::string_view kGlobalPrefix = "Global\\";
  if (name.starts_with(kGlobalPrefix)) name.remove_prefix(kGlobalPrefix.size());
  // Checked after the prefix is gone: "Global\" alone is refused as empty, "Global\a\b" for its
  // second backslash.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos) return false;

  const std::filesystem::path path = run_folder / std::string(name);
  // Non-blocking: opening a FIFO for writing fails with ENXIO when nobody reads.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Checks the opened descriptor, not the path, so the file tested is the one written.
  struct stat info;
  bool pulsed = false;
  if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
    const char pulse = 1;
    pulsed = ::write(fd, &pulse, 1) == 1;
  }
  ::close(fd);
  return pulsed;
}

}  // namespace qz::services
