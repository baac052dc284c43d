#include "services/launcher/trusted_program.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace qz::services {
namespace {

bool IsProtected(const struct stat& info, uid_t owner) {
  return (info.st_uid == owner || info.st_uid == 0) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A root-owned folder with the sticky bit (such as /tmp) lets others add
// entries but not rename or remove ours; the entry below it is checked in turn.
bool IsProtectedFolder(const struct stat& info, uid_t owner) {
  return IsProtected(info, owner) || (info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0);
}

}  // namespace

std::optional<std::filesystem::path> TrustedProgramPath(const std::filesystem::path& program, uid_t owner, int& error) {
  std::error_code lookup;
  const std::filesystem::path canonical = std::filesystem::canonical(program, lookup);
  if (lookup) {
    error = lookup.value();
    return std::nullopt;
  }
  struct stat info;
  if (::stat(canonical.c_str(), &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0 || !IsProtected(info, owner)) {
    error = EACCES;
    return std::nullopt;
  }
  for (std::filesystem::path folder = canonical.parent_path();; folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &info) != 0) {
      error = errno;
      return std::nullopt;
    }
    if (!IsProtectedFolder(info, owner)) {
      error = EACCES;
      return std::nullopt;
    }
    if (folder == folder.root_path()) break;
  }
  return canonical;
}

}  // namespace qz::services
