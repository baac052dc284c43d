/*
 * Works out the environment of a program started for a session's user. ProbeSessionFiles checks
 * what the user has on disk and records it in SessionFiles; BuildUserEnvironment then turns that,
 * the account and the session into entries without touching the disk. EnvironmentValue is
 * independent of both and reads one variable out of a raw block.
 */
#include "services/launcher/user_environment.h"

#include <sys/stat.h>

namespace qz::services {
namespace {

constexpr char kUserPath[] = "/usr/local/bin:/usr/bin:/bin";

// lstat judges a symlink as itself, so a link to a socket or file of the user's does not count. A
// missing path gives false.
bool IsOwnedBy(const std::filesystem::path& path, uid_t uid, mode_t type) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == uid;
}

}  // namespace

std::vector<std::string> BuildUserEnvironment(const UserAccount& account, const ConsoleSession& session,
                                              const SessionFiles& files) {
  std::vector<std::string> env = {
      "HOME=" + account.home.string(),
      "USER=" + account.name,
      "LOGNAME=" + account.name,
      "SHELL=" + account.shell,
      std::string("PATH=") + kUserPath,
      "XDG_RUNTIME_DIR=" + files.runtime_dir.string(),
      "XDG_SESSION_ID=" + session.id,
      "XDG_SESSION_TYPE=" + session.type,
      "XDG_SEAT=seat0",
  };
  if (!session.display.empty()) env.push_back("DISPLAY=" + session.display);
  if (files.has_wayland_socket) env.push_back("WAYLAND_DISPLAY=wayland-0");
  if (files.has_session_bus) env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (files.runtime_dir / "bus").string());
  if (files.xauthority) env.push_back("XAUTHORITY=" + files.xauthority->string());
  if (files.lang) env.push_back("LANG=" + *files.lang);
  return env;
}

std::optional<std::string> EnvironmentValue(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    const size_t end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    // The size test keeps entry[name.size()] in range, and the '=' test rejects longer names: for
    // LANG, "LANGUAGE=de" has 'U' at index 4. "LANG=" matches and gives an empty string, not
    // nullopt.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<SessionFiles> ProbeSessionFiles(const UserAccount& account, const std::filesystem::path& run_user_root,
                                              std::optional<std::string> lang, const XauthorityPlaces& xauthority) {
  SessionFiles files;
  files.runtime_dir = run_user_root / std::to_string(account.uid);
  struct stat info;
  // One group or other permission bit is enough to refuse the folder: 0710 fails where 0700
  // passes.
  if (::lstat(files.runtime_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != account.uid ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return std::nullopt;
  }
  files.has_wayland_socket = IsOwnedBy(files.runtime_dir / "wayland-0", account.uid, S_IFSOCK);
  files.has_session_bus = IsOwnedBy(files.runtime_dir / "bus", account.uid, S_IFSOCK);
  std::vector<std::filesystem::path> places;
  // Only an absolute path: a relative one would be read from wherever the program runs.
  if (!xauthority.session_value.empty() && xauthority.session_value.front() == '/') {
    places.push_back(xauthority.session_value);
  }
  places.push_back(files.runtime_dir / "gdm" / "Xauthority");
  places.push_back(xauthority.lightdm_run_dir / account.name / "xauthority");
  places.push_back(account.home / ".Xauthority");
  for (const auto& place : places) {
    // A place that is missing, a symlink or owned by someone else is passed over for the next.
    // When none fits, xauthority stays unset and XAUTHORITY is left out.
    if (IsOwnedBy(place, account.uid, S_IFREG)) {
      files.xauthority = place;
      break;
    }
  }
  files.lang = std::move(lang);
  return files;
}

}  // namespace qz::services
