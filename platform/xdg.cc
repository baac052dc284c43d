/*
 * Finds the user's state, configuration and runtime folders from environment variables, with the
 * home folder as the fallback for the first two. XdgHome picks the base folder, and the public
 * functions append the program's name where it applies. StateDir is the only one that creates
 * anything: it makes the parents first, then leaves the last component to MakePrivateFolder.
 */
#include "platform/xdg.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace qz::platform {
namespace {

constexpr char kProgramFolder[] = "QZTabletSign";

// An empty value fails the same test as a relative one, because its first character is the
// terminator.
std::optional<std::filesystem::path> AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> HomeFromPasswordDatabase() {
  // sysconf may give -1 for no fixed limit, so the buffer starts at 16384 bytes and doubles on
  // ERANGE: 16384, 32768 and so on.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  // The entry's strings live in `buffer`, so the path must be copied out before returning.
  return std::filesystem::path(found->pw_dir);
}

// $`variable`, else `under_home` in the home folder.
std::optional<std::filesystem::path> XdgHome(const char* variable, const std::filesystem::path& under_home) {
  if (auto xdg_home = AbsoluteFromEnvironment(variable)) return xdg_home;
  auto home = AbsoluteFromEnvironment("HOME");
  if (!home) home = HomeFromPasswordDatabase();
  if (!home) return std::nullopt;
  return *home / under_home;
}

// Makes `dir` a private folder of ours, refusing anything it cannot vouch for.
// The checks and the chmod go through one descriptor opened without following
// symlinks, so the path cannot be swapped between them.
bool MakePrivateFolder(const std::filesystem::path& dir) {
  // An existing entry is accepted here and judged below through the descriptor.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ours = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  // The mask includes the setuid, setgid and sticky bits, so 02700 is reset to 0700 as well.
  const bool private_mode = ours && ((st.st_mode & 07777) == 0700 || fchmod(fd, 0700) == 0);
  close(fd);
  return private_mode;
}

}  // namespace

std::optional<std::filesystem::path> StateDir() {
  const auto state_home = XdgHome("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
  if (!state_home) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(*state_home, error);
  if (error) return std::nullopt;
  std::filesystem::path dir = *state_home / kProgramFolder;
  if (!MakePrivateFolder(dir)) return std::nullopt;
  return dir;
}

std::optional<std::filesystem::path> ConfigDir() {
  const auto config_home = XdgHome("XDG_CONFIG_HOME", ".config");
  if (!config_home) return std::nullopt;
  return *config_home / kProgramFolder;
}

std::optional<std::filesystem::path> RuntimeDir() {
  return AbsoluteFromEnvironment("XDG_RUNTIME_DIR");
}

}  // namespace qz::platform
