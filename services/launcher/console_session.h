// The console seat and the user session active on it: what the launcher needs
// to know before it starts the program on that user's desktop.
#ifndef QZ_SERVICES_LAUNCHER_CONSOLE_SESSION_H_
#define QZ_SERVICES_LAUNCHER_CONSOLE_SESSION_H_

#include <sys/types.h>

#include <optional>
#include <string>

namespace qz::services {

struct ConsoleSession {
  std::string id;       // the login manager's session id
  uid_t uid = 0;        // the user logged on in it
  std::string type;     // "x11", "wayland", "tty", ...
  std::string display;  // the X11 display, empty when the session has none
  // The X authority file the session's own programs were given (XAUTHORITY
  // in their environment), empty when none of them names one or it was not
  // looked up; may be left out where a session is written down.
  std::string xauthority{};
};

// Whether `a` and `b` are the same session of the same user.
inline bool SameSession(const ConsoleSession& a, const ConsoleSession& b) {
  return a.id == b.id && a.uid == b.uid;
}

class ConsoleSessions {
 public:
  virtual ~ConsoleSessions() = default;

  // Whether the console seat exists, so that user sessions can appear on it.
  virtual bool ConsolePresent() = 0;

  // The active user session (not a greeter or lock screen) on the console
  // seat, or nullopt when nobody is logged on there.
  virtual std::optional<ConsoleSession> ActiveUserSession() = 0;

  // Whether `session` (that session of that user) is still the active one on
  // the console seat. Asked often while the launcher pauses.
  virtual bool StillActive(const ConsoleSession& session) {
    const auto now = ActiveUserSession();
    return now && SameSession(*now, session);
  }
};

// The login manager's view (sd-login), for seat "seat0".
class LoginManagerSessions final : public ConsoleSessions {
 public:
  bool ConsolePresent() override;
  std::optional<ConsoleSession> ActiveUserSession() override;
  // Reads only which session is active on the seat, not the rest.
  bool StillActive(const ConsoleSession& session) override;
};

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_CONSOLE_SESSION_H_
