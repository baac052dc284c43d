/*
 * Boots systemd as the first process of new namespaces and runs commands beside it through
 * nsenter. The constructor makes a control group and a work folder, clones the first process, then
 * polls through Run until systemd reports a finished boot; problems it detects end up in
 * unsupported_ or failure_. Run and Start share Spawn, but Run collects the output itself while
 * Start hands the pipes to a BackgroundCommand. Shutdown works in the opposite direction: it kills
 * and reaps the first process before removing the control group, because a group that still holds
 * processes cannot be removed.
 */
#include "services/e2e/namespace_systemd.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "platform/exec_report.h"

namespace qz::services::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kNsenter[] = "/usr/bin/nsenter";
constexpr char kCgroupPrefix[] = "qz-systemd-e2e-";
constexpr auto kBootTimeout = std::chrono::seconds(30);
// Replaces the host's environment for both the boot and each command, so the test's own variables
// do not leak inside.
const std::vector<std::string> kInsideEnvironment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
                                                     "HOME=/root"};

// The pointers refer to the strings' own storage, so `strings` must stay alive and unchanged until
// execve. Callers build these arrays before clone or fork, since the child should not allocate
// memory. The closing null is the end mark execve expects.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const auto& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool IsCgroup2(const fs::path& path) {
  struct statfs info;
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == CGROUP2_SUPER_MAGIC;
}

// Where this process sits in the unified control-group hierarchy (host path),
// or empty when the machine has no such hierarchy mounted.
fs::path OwnCgroup() {
  fs::path mount;
  if (IsCgroup2("/sys/fs/cgroup")) {
    mount = "/sys/fs/cgroup";
  } else if (IsCgroup2("/sys/fs/cgroup/unified")) {
    mount = "/sys/fs/cgroup/unified";
  } else {
    return {};
  }
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    // The unified hierarchy's line starts with "0::". For "0::/user.slice/a" the rest is
    // "/user.slice/a"; relative_path drops its leading slash, because appending an absolute path
    // would replace `mount` instead of extending it.
    if (line.rfind("0::", 0) == 0) return mount / fs::path(line.substr(3)).relative_path();
  }
  return {};
}

// Removes a control group and the ones below it, waiting (up to 5 s) for
// killed processes to leave. True when it is gone.
bool RemoveCgroupTree(const fs::path& group) {
  std::error_code error;
  std::vector<fs::path> groups;
  for (fs::recursive_directory_iterator it(group, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error)) groups.push_back(it->path());
  }
  groups.push_back(group);
  // Deepest first: every child path is longer than its parent's.
  std::sort(groups.begin(), groups.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  // One deadline covers the whole tree, not 5 s for each group.
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  for (const auto& path : groups) {
    // rmdir is enough although a group shows files, since the kernel removes those with it. EBUSY
    // means processes or child groups remain and is worth retrying; a group that is already gone
    // counts as removed.
    while (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
      if (errno != EBUSY || Clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return true;
}

// Control groups and work folders left by earlier test processes that were
// killed outright (their namespaces ended with them).
void RemoveStaleLeftovers(const fs::path& cgroup_parent) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(cgroup_parent, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kCgroupPrefix, 0) != 0) continue;
    // Parsing stops at the second number's dash: "qz-systemd-e2e-4321-0" gives owner 4321.
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kCgroupPrefix)));
    // Signal 0 only probes. Nothing is removed unless the kernel says that no such process exists,
    // so groups of live tests, this one included, are kept, and so is one whose pid has been
    // reused.
    if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    RemoveCgroupTree(entry.path());
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / name, ignored);
  }
}

// A pipe may accept only part of the text, so the loop continues from what was taken and retries
// after an interrupting signal.
bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Waits for `pid` until `deadline`; its exit status, -1 when it was killed
// or had to be killed.
int WaitUntil(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    // The child is checked before the clock, so one that has already ended still gives its real
    // status even when the deadline has passed on entry.
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ended < 0 && errno != EINTR) return -1;
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// The members start at -1 from their initializers, so the Stop inside the assignment has nothing
// to end.
BackgroundCommand::BackgroundCommand(BackgroundCommand&& other) noexcept {
  *this = std::move(other);
}

// The command held so far is stopped first, which can block for up to 10 s. Setting the source's
// pid and descriptors to -1 leaves a single owner, so its destructor neither closes nor waits for
// them.
BackgroundCommand& BackgroundCommand::operator=(BackgroundCommand&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
    output_ = std::exchange(other.output_, -1);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

bool BackgroundCommand::ReadMore(std::chrono::milliseconds timeout) {
  if (output_ < 0) return false;
  pollfd watched = {output_, POLLIN, 0};
  // A timeout returns true, as the output has not ended; callers check their own deadline to stop.
  // Only end-of-file or a read error returns false.
  if (::poll(&watched, 1, static_cast<int>(std::max<int64_t>(timeout.count(), 0))) <= 0) return true;
  char buffer[512];
  const ssize_t got = ::read(output_, buffer, sizeof buffer);
  if (got <= 0) {
    ::close(output_);
    output_ = -1;
    return false;
  }
  pending_.append(buffer, static_cast<size_t>(got));
  return true;
}

// Text after the first line end stays in pending_ for the next call: "one\ntw" returns "one" and
// keeps "tw". An unfinished line is kept too, so ReadToEnd can still return it. A printed empty
// line cannot be told from a timeout.
std::string BackgroundCommand::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !ReadMore(left)) return {};
  }
}

std::string BackgroundCommand::ReadToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !ReadMore(left)) break;
  }
  return std::exchange(pending_, std::string());
}

// Read any wanted output before this, because closing the pipe discards what is still in it. A
// second call returns -1 at once, so the destructor may follow an explicit Stop.
int BackgroundCommand::Stop() {
  if (pid_ <= 0) return -1;
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
  input_ = output_ = -1;
  const int status = WaitUntil(pid_, Clock::now() + std::chrono::seconds(10));
  pid_ = -1;
  return status;
}

NamespaceSystemd::NamespaceSystemd() {
  if (::geteuid() != 0) {
    unsupported_ = "creating PID, mount and cgroup namespaces needs root";
    return;
  }
  const fs::path own = OwnCgroup();
  if (own.empty()) {
    unsupported_ = "no unified (cgroup2) control-group hierarchy is mounted";
    return;
  }
  RemoveStaleLeftovers(own);
  static std::atomic<int> instances{0};
  // The pid separates test processes and lets RemoveStaleLeftovers find the owner; the counter
  // separates instances within one process. The same name serves the control group and the work
  // folder.
  const std::string name = kCgroupPrefix + std::to_string(::getpid()) + "-" + std::to_string(instances++);
  cgroup_ = own / name;
  if (::mkdir(cgroup_.c_str(), 0755) != 0) {
    unsupported_ = "cannot create a control group under " + own.string() + ": " + std::strerror(errno);
    // Cleared so that Shutdown does not try to remove a group that was never made.
    cgroup_.clear();
    return;
  }
  work_ = fs::temp_directory_path() / name;
  fs::remove_all(work_);
  fs::create_directories(work_ / "share");
  const fs::path log = work_ / "boot.log";

  const std::string procs = (cgroup_ / "cgroup.procs").string();
  const std::vector<std::string> boot = {"/bin/bash", QZ_BOOT_SYSTEMD_SCRIPT, work_.string()};
  std::vector<char*> argv = Pointers(boot);
  std::vector<char*> envp = Pointers(kInsideEnvironment);
  // Opened out here: a file opened for writing inside would keep the root
  // mount there from turning read-only.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Both ends are close-on-exec, so a successful execve closes the child's writing end without a
  // report.
  int report[2];
  if (log_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    failure_ = std::string("boot log: ") + std::strerror(errno);
    if (log_fd >= 0) ::close(log_fd);
    return;
  }
  // Like fork, into new PID, mount and network namespaces: the child is their first process.
  const long child =
      ::syscall(SYS_clone, CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  // With a null stack the child goes on with a copy of this one, so the locals prepared above
  // remain usable in it.
  if (child == 0) {
    // Here and until execve only async-signal-safe calls.
    ::close(report[0]);
    int error = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 ? 0 : errno;
    const int cgroup_fd = error ? -1 : ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
    // Writing "0" moves the writer itself. This must come before the unshare below: a new cgroup
    // namespace takes the caller's current group as its root, so the other order would make the
    // test's own group the root inside.
    if (!error && (cgroup_fd < 0 || ::write(cgroup_fd, "0", 1) != 1)) error = errno;
    if (!error && ::unshare(CLONE_NEWCGROUP) != 0) error = errno;
    // Copies made by dup2 do not inherit close-on-exec, so the log stays open as output and error
    // across execve.
    if (!error) {
      ::dup2(log_fd, STDOUT_FILENO);
      ::dup2(log_fd, STDERR_FILENO);
      const int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, STDIN_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      error = errno;
    }
    platform::ReportExecFailure(report[1], error);
  }
  ::close(report[1]);
  ::close(log_fd);
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    unsupported_ = std::string("cannot create PID, mount and network namespaces: ") + std::strerror(error);
    return;
  }
  init_ = static_cast<pid_t>(child);
  // An error here means that the boot program never started. The child is reaped, and the result
  // counts as unsupported, so the test skips instead of failing.
  if (const int child_error = platform::ReadExecReport(report[0]); child_error != 0) {
    ::waitpid(init_, nullptr, 0);
    init_ = -1;
    unsupported_ = std::string("cannot set up the namespace's first process (cgroup namespace): ") + std::strerror(child_error);
    return;
  }

  const auto give_up = Clock::now() + kBootTimeout;
  for (;;) {
    int status = 0;
    // Checked on each round, so a boot that dies early is reported with its log at once instead of
    // after the timeout.
    if (::waitpid(init_, &status, WNOHANG) == init_) {
      init_ = -1;
      failure_ = "the namespace's first process ended during the boot:\n" + ReadText(log);
      return;
    }
    const CommandResult state = Run({"systemctl", "is-system-running"}, {}, std::chrono::seconds(10));
    // The text decides, not the exit status, because "degraded" gives a failing status although
    // the boot is over; it means only that some unit failed. The prefix match ignores the line
    // end.
    if (state.output.rfind("running", 0) == 0 || state.output.rfind("degraded", 0) == 0) return;
    // Looked at only between commands, so a query begun at 29 s can carry the wait to about 39 s.
    if (Clock::now() > give_up) {
      failure_ = "systemd did not finish booting; it says: " + state.output + "\n" + ReadText(log);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

NamespaceSystemd::~NamespaceSystemd() {
  Shutdown();
}

// Each member is reset once handled, so the destructor can run this again after an explicit call;
// with nothing left to do it returns true.
bool NamespaceSystemd::Shutdown() {
  if (init_ > 0) {
    ::kill(init_, SIGKILL);
    while (::waitpid(init_, nullptr, 0) < 0 && errno == EINTR) {
    }
    init_ = -1;
  }
  bool clean = true;
  if (!cgroup_.empty()) {
    clean = RemoveCgroupTree(cgroup_);
    cgroup_.clear();
  }
  if (!work_.empty()) {
    std::error_code error;
    fs::remove_all(work_, error);
    work_.clear();
  }
  return clean;
}

// The "--" keeps the command's own options, such as "-p", from being read as nsenter's. init_ must
// be a live host pid.
std::vector<std::string> NamespaceSystemd::EnterCommand(const std::vector<std::string>& command) const {
  std::vector<std::string> full = {kNsenter, "--target", std::to_string(init_), "--mount", "--pid",
                                   "--cgroup", "--net", "--"};
  full.insert(full.end(), command.begin(), command.end());
  return full;
}

// Returns the host pid of the started process, or -1 when fork fails. The caller keeps ownership
// of `input` and `output` and must close its copies.
pid_t NamespaceSystemd::Spawn(const std::vector<std::string>& command, int input, int output) const {
  const std::vector<std::string> full = EnterCommand(command);
  std::vector<char*> argv = Pointers(full);
  std::vector<char*> envp = Pointers(kInsideEnvironment);
  const std::string procs = (cgroup_ / "cgroup.procs").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Into the namespace's own control group, where systemd may move it further.
    const int cgroup_fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
    // 126 here and 127 after a failed execve reach the caller as if they were the command's own
    // exit status.
    if (cgroup_fd < 0 || ::write(cgroup_fd, "0", 1) != 1) ::_exit(126);
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

CommandResult NamespaceSystemd::Run(const std::vector<std::string>& command, const std::string& input,
                                    std::chrono::seconds timeout) const {
  CommandResult result;
  if (init_ <= 0) return result;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return result;
  }
  // The child's ends are closed here right after the fork; if this process kept out[1], reading
  // would never reach end-of-file. Closing in[1] after the input likewise ends the command's
  // standard input.
  const pid_t pid = Spawn(command, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  if (pid > 0) WriteAll(in[1], input);  // small inputs only: written before the output is read
  ::close(in[1]);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd watched = {out[0], POLLIN, 0};
    // The time left is tested before poll, since a negative timeout would make it wait forever.
    if (pid <= 0 || left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  // The same deadline goes on: a command that closed its output but still runs is killed when it
  // passes. Output read so far is kept even when the status is -1.
  if (pid > 0) result.status = WaitUntil(pid, deadline);
  return result;
}

BackgroundCommand NamespaceSystemd::Start(const std::vector<std::string>& command) const {
  if (init_ <= 0) return {};
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return {};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return {};
  }
  const pid_t pid = Spawn(command, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  if (pid <= 0) {
    ::close(in[1]);
    ::close(out[0]);
    return {};
  }
  // The process and both remaining pipe ends now belong to the returned object, which closes them
  // in Stop. The failure paths return an empty one, whose Stop gives -1.
  return BackgroundCommand(pid, in[1], out[0]);
}

// The returned path relies on the work folder's "share" appearing at /run/qz-e2e inside. Sharing a
// second file under the same name replaces the first, and a failed copy throws.
fs::path NamespaceSystemd::Share(const fs::path& file, const std::string& name) const {
  fs::copy_file(file, work_ / "share" / name, fs::copy_options::overwrite_existing);
  return fs::path("/run/qz-e2e") / name;
}

// Read from the host's side, so the numbers are host pids that fit the host's /proc. A unit
// without a control group gives an empty list, and processes in groups below the unit's own are
// not included.
std::vector<pid_t> NamespaceSystemd::UnitProcesses(const std::string& unit) const {
  std::vector<pid_t> pids;
  std::ifstream in(cgroup_ / "system.slice" / unit / "cgroup.procs");
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// setns changes only the calling thread, so a short-lived thread leaves the caller's network
// alone. Joining it before returning keeps the captured references valid. When the namespace
// cannot be entered, as after Shutdown with init_ at -1, `work` does not run. An exception leaving
// `work` would end the whole process.
void NamespaceSystemd::InNetwork(const std::function<void()>& work) const {
  std::thread inside([&] {
    const int fd = ::open(("/proc/" + std::to_string(init_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    const bool joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    if (joined) work();
  });
  inside.join();
}

}  // namespace qz::services::e2e
