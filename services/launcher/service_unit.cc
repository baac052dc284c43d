/*
 * Writes the systemd unit file for the service and drives the unit through systemctl, printing
 * progress and failures to out_. Install checks the program, creates the file and then has systemd
 * load and enable it; Start, Stop and Remove first require that file to exist. Stop and Remove
 * share StopAndWait, whose result separates a missing unit from one that refused or failed to
 * stop. Start and stop requests are queued without blocking, so their outcome comes from polling
 * ActiveState. With a null systemctl_ the file work still happens, but Start fails.
 */
#include "services/launcher/service_unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services/launcher/trusted_program.h"

namespace qz::services {
namespace {

constexpr int64_t kPollMs = 1000;
const std::string kUnitName = std::string(kServiceName) + ".service";

// systemd expands "%" placeholders and "$" variables in ExecStart; both are
// doubled so that the path is taken literally.
std::string EscapeForExecStart(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    // For example, /opt/a%b$c becomes /opt/a%%b$$c.
    if (c == '%' || c == '$') escaped += c;
    escaped += c;
  }
  return escaped;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    // A write may take part of the text; `done` marks where the next one resumes, and an
    // interrupted call is repeated from the same place.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// "path: message (0xcode)": a failure that concerns a file or folder.
std::string FileError(const std::filesystem::path& path, int error) {
  return path.string() + ": " + FormatLastError(error);
}

// The name goes unescaped into the User= line, so spaces, newlines and other characters that could
// alter the unit are refused. An empty name fails here; ServiceUnitText handles that case
// beforehand.
bool IsPlainUserName(const std::string& name) {
  if (name.empty() || name.size() > 32 || name[0] == '-') return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string FormatLastError(int error) {
  char text[256];
  // ENOENT, for example, gives "No such file or directory (0x2)".
  std::snprintf(text, sizeof text, "%s (0x%x)", std::strerror(error), static_cast<unsigned>(error));
  return text;
}

std::optional<std::string> ServiceUnitText(const std::filesystem::path& program, const std::string& account) {
  const std::string path = program.string();
  if (!program.is_absolute()) return std::nullopt;
  // The path stands in double quotes in ExecStart, so spaces may pass, but a quote, a backslash or
  // a control character such as a newline would change how the line is parsed.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return std::nullopt;
  }
  if (!account.empty() && !IsPlainUserName(account)) return std::nullopt;
  // Without a User= line systemd runs a system service as root.
  const std::string user = account.empty() ? std::string() : "User=" + account + "\n";
  // Stylvo's service run ends with its dispatcher's result, 1, as the exit
  // code; without SuccessExitStatus systemd would mark every stop as failed.
  return std::string() +
         "[Unit]\n"
         "Description=" + kServiceName + "\n"
         "After=systemd-logind.service\n"
         "\n"
         "[Service]\n"
         "Type=notify\n" + user +
         "ExecStart=\"" + EscapeForExecStart(path) + "\"\n"
         "RuntimeDirectory=qzhttpserv\n"
         "RuntimeDirectoryMode=0755\n"
         "LogsDirectory=qzhttpserv\n"
         "LogsDirectoryMode=0750\n"
         "KillMode=mixed\n"
         "TimeoutStopSec=30\n"
         "SuccessExitStatus=1\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

ServiceUnit::ServiceUnit(std::filesystem::path root, Systemctl* systemctl, base::Sleeper& sleeper, std::ostream& out,
                         uid_t program_owner)
    : root_(std::move(root)), systemctl_(systemctl), sleeper_(sleeper), out_(out), program_owner_(program_owner) {}

std::filesystem::path ServiceUnit::unit_path() const {
  return root_ / "etc/systemd/system" / kUnitName;
}

bool ServiceUnit::Install(const std::filesystem::path& program, bool start_now, const std::string& account) {
  int error = 0;
  const auto trusted = TrustedProgramPath(program, program_owner_, error);
  // Tried without the account first, so that a path the unit cannot hold is reported against the
  // program, and a failure of the second call can only come from the account.
  if (!trusted || !ServiceUnitText(*trusted)) {
    out_ << "Unable to install " << kServiceName << " - " << FileError(program, trusted ? EINVAL : error) << "\n";
    return false;
  }
  const std::optional<std::string> text = ServiceUnitText(*trusted, account);
  if (!text) {
    out_ << "CreateService failed - " << FormatLastError(EINVAL) << "\n";
    return false;
  }
  // The file is created, and on failure deleted, relative to this descriptor, so both steps act on
  // the same folder.
  const int folder = ::open(unit_path().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    out_ << "OpenSCManager failed - " << FileError(unit_path().parent_path(), errno) << "\n";
    return false;
  }
  // O_EXCL means an existing unit is never overwritten: a second Install fails with EEXIST until
  // Remove has run.
  const int fd = ::openat(folder, kUnitName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  error = errno;
  bool written = false;
  if (fd >= 0) {
    // The umask can take bits from the mode given to openat (077 would leave 0600), so the mode is
    // set again.
    written = ::fchmod(fd, 0644) == 0 && WriteAll(fd, *text);
    error = errno;
    ::close(fd);
    // A partial file left behind would make the next Install fail on O_EXCL.
    if (!written) ::unlinkat(folder, kUnitName.c_str(), 0);
  }
  ::close(folder);
  if (!written) {
    out_ << "CreateService failed - " << FileError(unit_path(), error) << "\n";
    return false;
  }
  out_ << kServiceName << " installed.\n";
  if (systemctl_) {
    // The results of systemctl are not looked at: true from Install means that the unit file was
    // written.
    systemctl_->Run({"daemon-reload"}, nullptr);
    if (start_now) {
      systemctl_->Run({"enable", "--now", kUnitName}, nullptr);
    } else {
      systemctl_->Run({"enable", kUnitName}, nullptr);
    }
  }
  return true;
}

// Callers must have checked systemctl_ for null. The empty string returned when systemctl fails
// matches none of the states they compare with.
std::string ServiceUnit::ActiveState() {
  std::string state;
  if (systemctl_->Run({"show", "-p", "ActiveState", "--value", kUnitName}, &state) != 0) return std::string();
  return state.substr(0, state.find('\n'));
}

ServiceUnit::StopResult ServiceUnit::StopAndWait() {
  struct stat info;
  const bool have_folder = ::stat(unit_path().parent_path().c_str(), &info) == 0;
  if (!have_folder || !S_ISDIR(info.st_mode)) {
    out_ << "OpenSCManager failed - " << FileError(unit_path().parent_path(), have_folder ? ENOTDIR : errno) << "\n";
    return StopResult::kMissing;
  }
  // lstat does not follow links, so a unit that is a dangling symlink still counts as present.
  if (::lstat(unit_path().c_str(), &info) != 0) {
    out_ << "OpenService failed - " << FileError(unit_path(), errno) << "\n";
    return StopResult::kMissing;
  }
  if (!systemctl_) return StopResult::kStopped;  // nothing loads the unit, so nothing runs

  auto is_stopped = [](const std::string& state) { return state == "inactive" || state == "failed"; };
  // A service that is not running refuses the stop control.
  if (is_stopped(ActiveState()) || systemctl_->Run({"stop", "--no-block", kUnitName}, nullptr) != 0) {
    return StopResult::kRefused;
  }
  out_ << "Stopping " << kServiceName << ".";
  out_.flush();
  // The stop is merely queued when systemctl returns, so an immediate look could still find
  // "active" and be taken for a failure.
  sleeper_.SleepMs(kPollMs);
  std::string state = ActiveState();
  // The loop has no limit of its own; it ends on any other state, and an empty one counts as a
  // failed stop.
  while (state == "deactivating") {
    out_ << ".";
    out_.flush();
    sleeper_.SleepMs(kPollMs);
    state = ActiveState();
  }
  if (is_stopped(state)) {
    out_ << "\n" << kServiceName << " stopped.\n";
    return StopResult::kStopped;
  }
  out_ << "\n" << kServiceName << " failed to stop.\n";
  return StopResult::kFailed;
}

bool ServiceUnit::Start() {
  struct stat info;
  if (::lstat(unit_path().c_str(), &info) != 0) {
    out_ << "OpenService failed - " << FileError(unit_path(), errno) << "\n";
    return false;
  }
  out_ << "Starting up " << kServiceName << ".";
  out_.flush();
  if (!systemctl_) {
    out_ << "\n" << kServiceName << " failed to start: " << FormatLastError(ENOTCONN) << "\n";
    return false;
  }
  if (systemctl_->Run({"start", "--no-block", kUnitName}, nullptr) != 0) {
    // systemctl's exit status is not an errno value, so a fixed code stands for the refused
    // request.
    out_ << "\n" << kServiceName << " failed to start: " << FormatLastError(ECANCELED) << "\n";
    return false;
  }
  sleeper_.SleepMs(kPollMs);
  std::string state = ActiveState();
  // Only "active" after this wait is success; "failed", "inactive" or an unreadable state is
  // reported as a failed start.
  while (state == "activating") {
    out_ << ".";
    out_.flush();
    sleeper_.SleepMs(kPollMs);
    state = ActiveState();
  }
  if (state == "active") {
    out_ << "\n" << kServiceName << " started.\n";
    return true;
  }
  out_ << "\n" << kServiceName << " failed to start.\n";
  return false;
}

bool ServiceUnit::Stop() {
  // A service that was not running gives kRefused, hence false.
  return StopAndWait() == StopResult::kStopped;
}

bool ServiceUnit::Remove() {
  // Only a missing unit ends the removal here; a service that was not running, or did not stop, is
  // still disabled and its file deleted.
  if (StopAndWait() == StopResult::kMissing) return false;
  // Disabled while the unit file still exists; the reload must follow the unlink, so that systemd
  // drops the deleted definition.
  if (systemctl_) systemctl_->Run({"disable", kUnitName}, nullptr);
  if (::unlink(unit_path().c_str()) != 0) {
    out_ << "DeleteService failed - " << FileError(unit_path(), errno) << "\n";
    return false;
  }
  if (systemctl_) systemctl_->Run({"daemon-reload"}, nullptr);
  out_ << kServiceName << " removed.\n";
  return true;
}

}  // namespace qz::services
