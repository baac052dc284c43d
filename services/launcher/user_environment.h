// The environment a program started for a console user gets. It is built from
// scratch, never inherited from the service, so nothing of root's environment
// reaches the user's program.
#ifndef QZ_SERVICES_LAUNCHER_USER_ENVIRONMENT_H_
#define QZ_SERVICES_LAUNCHER_USER_ENVIRONMENT_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/launcher/console_session.h"

namespace qz::services {

struct UserAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::filesystem::path home;
  std::string shell;
};

// What was found of the user's session on disk (see ProbeSessionFiles).
struct SessionFiles {
  std::filesystem::path runtime_dir;      // the user's private runtime folder
  bool has_wayland_socket = false;        // runtime_dir/wayland-0
  bool has_session_bus = false;           // runtime_dir/bus
  std::optional<std::filesystem::path> xauthority;
  std::optional<std::string> lang;        // the system locale, when known
};

// "NAME=value" entries: HOME, USER, LOGNAME, SHELL, PATH, XDG_RUNTIME_DIR,
// XDG_SESSION_ID, XDG_SESSION_TYPE, XDG_SEAT, and where the session has them
// DISPLAY, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, XAUTHORITY and LANG.
std::vector<std::string> BuildUserEnvironment(const UserAccount& account, const ConsoleSession& session,
                                              const SessionFiles& files);

// Where the X authority cookie of a user's session is looked for, in this
// order:
// - what the session's own programs were given (`session_value`: SDDM's
//   "/tmp/xauth_*", or any display manager's choice), first, so that a cookie
//   another display manager left in its place earlier does not win over the
//   live one;
// - GDM: "gdm/Xauthority" in the user's runtime folder;
// - LightDM set to keep it in its run folder: "<lightdm_run_dir>/<user>/xauthority";
// - LightDM's, SDDM's and startx's default, "~/.Xauthority".
struct XauthorityPlaces {
  std::filesystem::path lightdm_run_dir = "/var/run/lightdm";
  std::string session_value;  // ConsoleSession::xauthority
};

// Looks at the user's runtime folder under `run_user_root` (/run/user in
// production). nullopt when root/<uid> is not a folder owned by the user
// that only the user may enter: the program needs it and must not share it.
// `lang` is copied into the result as the system locale. The X authority is
// the first of `xauthority` that is a regular file of the user's (no symlink).
std::optional<SessionFiles> ProbeSessionFiles(const UserAccount& account, const std::filesystem::path& run_user_root,
                                              std::optional<std::string> lang, const XauthorityPlaces& xauthority = {});

// The value of `name` in an environment block ("NAME=value" entries each
// ended by a NUL byte, as /proc/<pid>/environ holds them), or nullopt.
std::optional<std::string> EnvironmentValue(std::string_view block, std::string_view name);

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_USER_ENVIRONMENT_H_
