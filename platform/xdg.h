// The per-user folders of the XDG base directory layout that stand in for
// Windows' application-data folders. The environment is read on every call.
#ifndef QZ_PLATFORM_XDG_H_
#define QZ_PLATFORM_XDG_H_

#include <filesystem>
#include <optional>

namespace qz::platform {

// The program's folder for logs and state: $XDG_STATE_HOME/QZTabletSign, or
// $HOME/.local/state/QZTabletSign when XDG_STATE_HOME is unset, empty or
// relative (with the password database's home when HOME is too). Creates it
// and missing parents; the folder itself ends up with mode 0700 (looser modes
// are tightened). Returns nullopt when no home can be found, the folder
// cannot be made, or the path is taken by a symlink, a non-folder or a folder
// owned by another user.
std::optional<std::filesystem::path> StateDir();

// The program's folder for the user's configuration:
// $XDG_CONFIG_HOME/QZTabletSign, or $HOME/.config/QZTabletSign when
// XDG_CONFIG_HOME is unset, empty or relative (with the password database's
// home when HOME is too); nullopt without a home. Nothing is created.
std::optional<std::filesystem::path> ConfigDir();

// $XDG_RUNTIME_DIR, or nullopt when it is unset or relative. There is
// deliberately no fallback to /tmp: a shared folder would let other users
// take or squat on the names we put there.
std::optional<std::filesystem::path> RuntimeDir();

}  // namespace qz::platform

#endif  // QZ_PLATFORM_XDG_H_
