// qz_pam_session USER DISPLAY: opens a login session for USER through PAM
// (the "login" service, as a console login would) on the console seat,
// showing the X display DISPLAY. It prints
// "session <id>" once the session is open, keeps it open until its standard
// input closes or it is asked to end (SIGTERM, SIGINT), then closes it.
// Run as root; the end-to-end tests use it to give the login manager an
// active user session on seat0.
#include <security/pam_appl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// No module of the session stack asks anything; any question is refused.
int RefuseConversation(int, const pam_message**, pam_response**, void*) {
  return PAM_CONV_ERR;
}

bool Check(pam_handle_t* pam, int result, const char* step) {
  if (result == PAM_SUCCESS) return true;
  std::fprintf(stderr, "qz_pam_session: %s: %s\n", step, pam_strerror(pam, result));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s USER DISPLAY\n", argv[0]);
    return 2;
  }
  const std::string user = argv[1];
  const std::string display = argv[2];

  // Held until the end: the session stays open while this process waits.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGINT);
  sigaddset(&ends, SIGHUP);
  sigprocmask(SIG_BLOCK, &ends, nullptr);

  const pam_conv conversation = {RefuseConversation, nullptr};
  pam_handle_t* pam = nullptr;
  if (pam_start("login", user.c_str(), &conversation, &pam) != PAM_SUCCESS) {
    std::fprintf(stderr, "qz_pam_session: pam_start failed\n");
    return 1;
  }
  const char* const environment[] = {"XDG_SEAT=seat0", "XDG_SESSION_TYPE=x11", "XDG_SESSION_CLASS=user"};
  bool ok = Check(pam, pam_set_item(pam, PAM_TTY, display.c_str()), "PAM_TTY") &&
            Check(pam, pam_set_item(pam, PAM_XDISPLAY, display.c_str()), "PAM_XDISPLAY");
  for (const auto& entry : environment) ok = ok && Check(pam, pam_putenv(pam, entry), "pam_putenv");
  ok = ok && Check(pam, pam_acct_mgmt(pam, PAM_SILENT), "pam_acct_mgmt") &&
       Check(pam, pam_setcred(pam, PAM_ESTABLISH_CRED | PAM_SILENT), "pam_setcred") &&
       Check(pam, pam_open_session(pam, PAM_SILENT), "pam_open_session");
  if (!ok) {
    pam_end(pam, PAM_ABORT);
    return 1;
  }
  const char* id = pam_getenv(pam, "XDG_SESSION_ID");
  std::printf("session %s\n", id ? id : "");
  std::fflush(stdout);

  // Until standard input closes or a signal to end arrives.
  const int signals = signalfd(-1, &ends, SFD_CLOEXEC);
  pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0 && errno != EINTR) break;
    if (watched[1].revents != 0) break;
    if (watched[0].revents != 0) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }

  const int closed = pam_close_session(pam, PAM_SILENT);
  pam_setcred(pam, PAM_DELETE_CRED | PAM_SILENT);
  pam_end(pam, closed);
  return closed == PAM_SUCCESS ? 0 : 1;
}
