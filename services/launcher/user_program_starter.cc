#include "services/launcher/user_program_starter.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/exec_report.h"
#include "services/launcher/trusted_program.h"
#include "services/launcher/user_environment.h"

namespace qz::services {
namespace {

// How the program's lines are marked in the journal.
constexpr char kJournalIdentifier[] = "QZTabletSign";

std::optional<UserAccount> LookUpAccount(uid_t uid, int& error) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr) {
    if (error == 0) error = ENOENT;
    return std::nullopt;
  }
  return UserAccount{entry.pw_name, entry.pw_uid, entry.pw_gid, entry.pw_dir, entry.pw_shell};
}

// The account's groups as initgroups would set them, looked up before fork
// because the lookup is not safe in the child of a threaded process.
std::optional<std::vector<gid_t>> LookUpGroups(const UserAccount& account) {
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  for (int attempt = 0; attempt < 4; ++attempt) {
    int wanted = count;
    if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &wanted) >= 0) {
      groups.resize(static_cast<size_t>(wanted));
      return groups;
    }
    if (wanted <= count) return std::nullopt;
    count = wanted;
    groups.resize(static_cast<size_t>(count));
  }
  return std::nullopt;
}

// Everything the child does between fork and execve; only async-signal-safe
// calls (sd_journal_stream_fd makes system calls only: a socket, its connect
// and the write of a header). Returns the errno of the step that failed
// (execve returns only then).
int ExecAsUser(const char* program, char* const argv[], char* const envp[], bool change_identity,
               const UserAccount& account, const std::vector<gid_t>& groups) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &default_action, nullptr);

  if (::setsid() < 0) return errno;
  // Nothing of the service's reaches the program: not its input, and not its
  // output, which may be an administrator's terminal. Output and errors get a
  // journal stream of the program's own below; until then, and where there
  // is no journal, they are /dev/null.
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) return errno;
  for (int fd = 0; fd < 3; ++fd) {
    if (fd != null_fd && ::dup2(null_fd, fd) < 0) return errno;
  }
  if (null_fd > 2) ::close(null_fd);
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  if (change_identity) {
    ::setpriority(PRIO_PROCESS, 0, 0);
    if (::setgroups(groups.size(), groups.data()) != 0) return errno;
    if (::setgid(account.gid) != 0) return errno;
    if (::setuid(account.uid) != 0) return errno;
    if (::getuid() != account.uid || ::geteuid() != account.uid || ::getgid() != account.gid ||
        ::getegid() != account.gid) {
      return EPERM;
    }
    if (account.uid != 0 && ::setuid(0) == 0) return EPERM;
  }
  // Opened as the user, so the journal tells the program's lines by their user and identifier.
  const int journal = sd_journal_stream_fd(kJournalIdentifier, LOG_INFO, 0);
  if (journal >= 0) {
    if (::dup2(journal, STDOUT_FILENO) < 0 || ::dup2(journal, STDERR_FILENO) < 0) return errno;
    if (journal > STDERR_FILENO) ::close(journal);
  }
  ::execve(program, argv, envp);
  return errno;
}

// The exit status as Wait reports it.
int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Reaps `pid` when it has ended: its status (-1 when it is no child of
// ours), or nullopt while it runs.
std::optional<int> ReapIfEnded(pid_t pid) {
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid, &status, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  if (ended == 0) return std::nullopt;
  return ended == pid ? ExitStatus(status) : -1;
}

}  // namespace

UserProgramStarter::UserProgramStarter(uid_t program_owner, std::filesystem::path run_user_root)
    : program_owner_(program_owner), run_user_root_(std::move(run_user_root)) {}

StartOutcome UserProgramStarter::Start(const std::filesystem::path& program, const ConsoleSession& session) {
  using Step = StartOutcome::Step;
  int error = 0;
  const auto account = LookUpAccount(session.uid, error);
  if (!account) return {Step::kAccount, error};
  const auto groups = LookUpGroups(*account);
  if (!groups) return {Step::kAccount, EINVAL};
  // Only root can become another user; anyone else may start a program as itself.
  const bool change_identity = ::getuid() == 0;
  if (!change_identity && account->uid != ::getuid()) return {Step::kAccount, EPERM};

  const char* service_lang = std::getenv("LANG");
  const auto files = ProbeSessionFiles(*account, run_user_root_,
                                       service_lang ? std::optional<std::string>(service_lang) : std::nullopt,
                                       XauthorityPlaces{.session_value = session.xauthority});
  if (!files) return {Step::kEnvironment, EACCES};
  std::vector<std::string> env = BuildUserEnvironment(*account, session, *files);

  const auto trusted = TrustedProgramPath(program, program_owner_, error);
  if (!trusted) return {Step::kStart, error};

  const std::string program_text = trusted->string();
  std::vector<char*> argv = {const_cast<char*>(program_text.c_str()), nullptr};
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {Step::kStart, errno};
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int fork_error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {Step::kStart, fork_error};
  }
  if (pid == 0) {
    ::close(report[0]);
    platform::ReportExecFailure(
        report[1], ExecAsUser(program_text.c_str(), argv.data(), envp.data(), change_identity, *account, *groups));
  }
  ::close(report[1]);
  if (const int child_error = platform::ReadExecReport(report[0]); child_error != 0) {
    Wait(pid);
    return {Step::kStart, child_error};
  }
  return {Step::kStarted, 0, pid};
}

int UserProgramStarter::Wait(pid_t pid) {
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  return ended == pid ? ExitStatus(status) : -1;
}

std::optional<int> UserProgramStarter::WaitMs(pid_t pid, int64_t timeout_ms) {
  if (auto status = ReapIfEnded(pid)) return status;
  // A process descriptor becomes readable when the process ends; without one
  // (an old kernel) the whole time is waited.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int timeout = static_cast<int>(std::clamp<int64_t>(timeout_ms, 0, 60000));
  if (fd >= 0) {
    pollfd ended = {fd, POLLIN, 0};
    ::poll(&ended, 1, timeout);
    ::close(fd);
  } else {
    ::poll(nullptr, 0, timeout);
  }
  return ReapIfEnded(pid);
}

void UserProgramStarter::Kill(pid_t pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace qz::services
