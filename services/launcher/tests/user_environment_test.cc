/*
 * Checks the environment given to a program started in a user's desktop session. ProbeSessionFiles
 * looks at the disk for the runtime folder, sockets and X cookie; BuildUserEnvironment turns what
 * was found, the account and the session into "NAME=value" strings; EnvironmentValue reads one
 * value back from a process's environment block. The build tests use made-up values, while the
 * probe tests lay out real files owned by the current user, since ownership is part of the check.
 */
#include "services/launcher/user_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::Contains;
using ::testing::StartsWith;

const UserAccount kUser{"alice", 1000, 1000, "/home/alice", "/bin/bash"};

TEST(UserEnvironment, HoldsOnlyTheUsersSessionValues) {
  const ConsoleSession x11{"c2", 1000, "x11", ":0"};
  SessionFiles files;
  files.runtime_dir = "/run/user/1000";
  // ElementsAre demands exactly these entries in this order, so it also shows that what was not
  // found, such as a session bus or a language, leaves no empty variable behind.
  EXPECT_THAT(BuildUserEnvironment(kUser, x11, files),
              ElementsAre("HOME=/home/alice", "USER=alice", "LOGNAME=alice", "SHELL=/bin/bash",
                          "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR=/run/user/1000", "XDG_SESSION_ID=c2",
                          "XDG_SESSION_TYPE=x11", "XDG_SEAT=seat0", "DISPLAY=:0"));

  const ConsoleSession wayland{"3", 1000, "wayland", ""};
  files.has_wayland_socket = true;
  files.has_session_bus = true;
  files.xauthority = "/home/alice/.Xauthority";
  files.lang = "de_DE.UTF-8";
  const auto env = BuildUserEnvironment(kUser, wayland, files);
  EXPECT_THAT(env, IsSupersetOf({"WAYLAND_DISPLAY=wayland-0", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
                                 "XAUTHORITY=/home/alice/.Xauthority", "LANG=de_DE.UTF-8"}));
  // The session has an empty display, so the variable is left out rather than set to nothing.
  EXPECT_THAT(env, Not(Contains(StartsWith("DISPLAY="))));
}

// Leaves a socket file at the path: bind creates it, and closing the descriptor does not remove
// it. The address starts zeroed and one byte less than its size is copied, so the path stays
// NUL-terminated.
void MakeSocket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

TEST(UserEnvironment, ProbeNeedsAPrivateRuntimeFolderOfTheUser) {
  TempFolder temp;
  UserAccount me{"me", ::geteuid(), ::getegid(), temp.path() / "home", "/bin/sh"};
  // The runtime folder is named after the numeric user id, as in /run/user/1000.
  const auto runtime = temp.path() / std::to_string(me.uid);
  EXPECT_EQ(ProbeSessionFiles(me, temp.path(), std::nullopt), std::nullopt);  // missing

  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0755);
  EXPECT_EQ(ProbeSessionFiles(me, temp.path(), std::nullopt), std::nullopt);  // others may look in

  ::chmod(runtime.c_str(), 0700);
  // Only the bus socket is made, so the Wayland flag below has to stay false.
  MakeSocket(runtime / "bus");
  temp.WriteFile("home/.Xauthority", "cookie", 0600);
  const auto files = ProbeSessionFiles(me, temp.path(), "C.UTF-8");
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->runtime_dir, runtime);
  EXPECT_TRUE(files->has_session_bus);
  EXPECT_FALSE(files->has_wayland_socket);
  EXPECT_EQ(files->xauthority, me.home / ".Xauthority");
  EXPECT_EQ(files->lang, "C.UTF-8");
}

// Each display manager keeps the cookie in its own place; the first that
// holds a file of the user's is passed on, whichever display manager runs.
// The session's own comes first: a cookie an earlier display manager left in
// its place is stale.
TEST(UserEnvironment, XauthorityIsFoundWhereTheDisplayManagerKeepsIt) {
  TempFolder temp;
  UserAccount me{"me", ::geteuid(), ::getegid(), temp.path() / "home", "/bin/sh"};
  const auto runtime = temp.path() / std::to_string(me.uid);
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  // The first place is the folder that holds one subfolder per user, the second the cookie path
  // the session itself names.
  const XauthorityPlaces places{temp.path() / "lightdm", (temp.path() / "tmp/xauth_AbCdEf").string()};
  const std::filesystem::path gdm = runtime / "gdm/Xauthority";
  const std::filesystem::path lightdm = temp.path() / "lightdm/me/xauthority";
  const std::filesystem::path sddm = places.session_value;
  const std::filesystem::path home = me.home / ".Xauthority";
  // All four places hold a cookie at first. Removing the current winner then reveals the next,
  // which gives the order: session value, gdm, lightdm, home folder.
  for (const auto& file : {gdm, lightdm, sddm, home}) {
    std::filesystem::create_directories(file.parent_path());
    temp.WriteFile(std::filesystem::relative(file, temp.path()), "cookie", 0600);
  }
  // The value() call throws if the probe fails, so a refused runtime folder is not mistaken for a
  // missing cookie.
  auto found = [&](const XauthorityPlaces& where) {
    return ProbeSessionFiles(me, temp.path(), std::nullopt, where).value().xauthority;
  };
  EXPECT_EQ(found(places), sddm);
  EXPECT_EQ(found(XauthorityPlaces{places.lightdm_run_dir, "tmp/xauth_AbCdEf"}), gdm);  // relative: ignored
  std::filesystem::remove(sddm);
  EXPECT_EQ(found(places), gdm);
  std::filesystem::remove(gdm);
  // The link leads to a valid cookie in the home folder, yet the search moves on to lightdm
  // instead of following it.
  std::filesystem::create_symlink(home, gdm);  // a symlink is nobody's cookie
  EXPECT_EQ(found(places), lightdm);
  std::filesystem::remove(lightdm);
  EXPECT_EQ(found(places), home);
  std::filesystem::remove(home);
  EXPECT_EQ(found(places), std::nullopt);
}

TEST(UserEnvironment, EnvironmentValueReadsAProcessEnvironmentBlock) {
  using namespace std::string_view_literals;
  // XAUTHORITY_OLD stands first as a trap: a search that compared only the beginning of the name
  // would return "/x".
  const auto block = "XAUTHORITY_OLD=/x\0XAUTHORITY=/tmp/xauth_Q\0DISPLAY=:0\0"sv;
  EXPECT_EQ(EnvironmentValue(block, "XAUTHORITY"), "/tmp/xauth_Q");
  EXPECT_EQ(EnvironmentValue(block, "DISPLAY"), ":0");
  // The beginning of a name is no match either; the name has to reach up to the equals sign.
  EXPECT_EQ(EnvironmentValue(block, "XAUTH"), std::nullopt);
  EXPECT_EQ(EnvironmentValue("LANG=C"sv, "LANG"), "C");  // the last entry without its NUL
  EXPECT_EQ(EnvironmentValue(""sv, "LANG"), std::nullopt);
}

}  // namespace
}  // namespace qz::services
