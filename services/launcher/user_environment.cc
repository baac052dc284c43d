#include "services/launcher/user_environment.h"

#include <sys/stat.h>

namespace qz::services {
namespace {

constexpr char kUserPath[] = "/usr/local/bin:/usr/bin:/bin";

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

std::optional<SessionFiles> ProbeSessionFiles(const UserAccount& account, const std::filesystem::path& run_user_root,
                                              std::optional<std::string> lang) {
  SessionFiles files;
  files.runtime_dir = run_user_root / std::to_string(account.uid);
  struct stat info;
  if (::lstat(files.runtime_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != account.uid ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return std::nullopt;
  }
  files.has_wayland_socket = IsOwnedBy(files.runtime_dir / "wayland-0", account.uid, S_IFSOCK);
  files.has_session_bus = IsOwnedBy(files.runtime_dir / "bus", account.uid, S_IFSOCK);
  const std::filesystem::path xauthority = account.home / ".Xauthority";
  if (IsOwnedBy(xauthority, account.uid, S_IFREG)) files.xauthority = xauthority;
  files.lang = std::move(lang);
  return files;
}

}  // namespace qz::services
