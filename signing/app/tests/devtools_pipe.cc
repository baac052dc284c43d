/*
 * Runs a browser as a child process and drives it with DevTools commands, written as JSON messages
 * that each end in a NUL byte, over one socket pair. A call sends a numbered command and then
 * reads messages until the reply with that number arrives, so calls go one after another. The
 * profile, home folders and log live in one temporary folder, which shutdown removes once the
 * browser and its process group have been ended.
 */
#include "signing/app/tests/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "signing/app/tests/program_harness.h"

extern char** environ;

namespace qz::app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Moves `fd` above the descriptors the browser is given (0 to 4), close-on-exec.
int MoveHigh(int fd) {
  // Descriptor 10 or higher cannot be overwritten when the spawn puts the browser's ends on 3 and
  // 4. Close-on-exec keeps this copy out of the browser, which gets only the duplicates made for
  // it.
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return high;
}

// Our environment with the browser's home and XDG folders inside `dir`.
std::vector<std::string> BrowserEnv(const fs::path& dir) {
  // The equals sign belongs to the prefix, so HOME= drops HOME but leaves a variable such as
  // HOMEPAGE alone. The old entries must go, since a name listed twice could still resolve to the
  // user's real folder.
  const std::vector<std::string> replaced = {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME="};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool keep = true;
    for (const auto& prefix : replaced) keep = keep && entry.rfind(prefix, 0) != 0;
    if (keep) env.push_back(entry);
  }
  for (const char* sub : {"config", "cache", "data"}) fs::create_directories(dir / "home" / sub);
  env.push_back("HOME=" + (dir / "home").string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "home" / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (dir / "home" / "cache").string());
  env.push_back("XDG_DATA_HOME=" + (dir / "home" / "data").string());
  return env;
}

// Never returns a negative number, which poll would take as waiting without limit.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits up to `timeout` for `pid` to end, leaving it unreaped so its process
// group id stays taken until the caller reaps it.
bool WaitEnded(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  do {
    siginfo_t info{};
    // WNOWAIT leaves the ended child as a zombie. With WNOHANG the call also returns 0 while the
    // child still runs, and then si_pid stays 0, hence the comparison with pid. The loop checks
    // once even when the timeout is zero.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return false;
}

}  // namespace

// Sets up the folder, the socket pair and then the process. A failed step leaves no browser
// running instead of throwing, so the caller has to check that it started.
DevToolsBrowser::DevToolsBrowser(const std::string& path, int width, int height) : width_(width), height_(height) {
  std::string pattern = (fs::temp_directory_path() / "qz-browser-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return;
  dir_ = pattern;
  const fs::path profile = dir_ / "profile";
  const std::string log = (dir_ / "browser.log").string();
  const std::vector<std::string> env = BrowserEnv(dir_);
  const std::vector<std::string> args = {path,
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-dev-shm-usage",
                                         "--hide-scrollbars",
                                         "--remote-debugging-pipe",
                                         "--force-device-scale-factor=1",
                                         "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                         "--user-data-dir=" + profile.string()};

  // One socket pair serves both directions, as each end can be read and written.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  socket_ = MoveHigh(ends[0]);
  const int browser_end = MoveHigh(ends[1]);

  std::vector<char*> argv = CStringArray(args);
  std::vector<char*> envp = CStringArray(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the opening of descriptor 1, so that standard error joins standard output in the
  // log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // With --remote-debugging-pipe the browser reads commands from descriptor 3 and writes replies
  // and events to 4; both are the same socket here. The duplicates lack close-on-exec and so
  // survive the exec.
  posix_spawn_file_actions_adddup2(&actions, browser_end, 3);
  posix_spawn_file_actions_adddup2(&actions, browser_end, 4);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, so its helpers can be ended with it
  // Group 0 means a new group whose id is the child's own pid, which is what lets Shutdown signal
  // the group as -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  // A pid_ of 0 marks that no browser runs; Shutdown then skips the closing command and the
  // signals.
  if (posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) pid_ = 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the browser's end has to go, or recv would never report the end of the stream
  // after the browser exits.
  close(browser_end);
}

DevToolsBrowser::~DevToolsBrowser() {
  Shutdown();
}

// Asks the browser to close, waits up to five seconds for it to end, then kills what is left. The
// group is signalled before waitpid, because the unreaped child keeps its id from being reused for
// an unrelated process or group. Resetting pid_ and socket_ leaves a second call nothing to signal
// or close.
void DevToolsBrowser::Shutdown() {
  if (pid_ > 0) {
    Call("Browser.close", json::object(), "", std::chrono::seconds(2));
    if (!WaitEnded(pid_, std::chrono::seconds(5))) kill(pid_, SIGKILL);
    kill(-pid_, SIGKILL);  // helpers still in the browser's group
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

// The five seconds cover the whole message, not each piece of it.
bool DevToolsBrowser::Send(const std::string& message) {
  const std::string framed = message + '\0';
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  size_t sent = 0;
  while (sent < framed.size()) {
    pollfd p{socket_, POLLOUT, 0};
    if (poll(&p, 1, MillisecondsUntil(deadline)) <= 0) return false;
    // A send may take only part of the message, so sent marks where the next one resumes.
    // MSG_DONTWAIT keeps a full socket from blocking past the deadline, and MSG_NOSIGNAL turns a
    // vanished browser into an error instead of a SIGPIPE that would end the test.
    const ssize_t n = send(socket_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += static_cast<size_t>(n);
  }
  return true;
}

// Returns the next message without its NUL, or nothing on timeout, error or a closed socket. One
// read may bring several messages or part of one; the rest stays in pending_ for later calls. If
// "A", NUL, "B" has arrived, the call returns "A" and keeps "B" until its own NUL comes. A message
// already buffered is returned even after the deadline.
std::optional<std::string> DevToolsBrowser::Receive(Clock::time_point deadline) {
  for (;;) {
    const size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      std::string message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return message;
    }
    pollfd p{socket_, POLLIN, 0};
    const int ready = poll(&p, 1, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// An empty session_id addresses the browser itself, otherwise the page attached under that id. The
// timeout starts once the command is sent, so sending can add its own wait.
std::optional<json> DevToolsBrowser::Call(const std::string& method, const json& params, const std::string& session_id,
                                          std::chrono::milliseconds timeout, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<json> {
    if (error != nullptr) *error = method + ": " + why;
    return std::nullopt;
  };
  if (socket_ < 0) return fail("no browser");
  const int id = next_id_++;
  json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  if (!Send(message.dump())) return fail("could not send the command");

  const auto deadline = Clock::now() + timeout;
  while (const std::optional<std::string> text = Receive(deadline)) {
    // Parsing without exceptions gives a discarded value for malformed text, which is not an
    // object and is skipped.
    const json reply = json::parse(*text, nullptr, false);
    if (!reply.is_object()) continue;
    const auto reply_id = reply.find("id");
    // Events carry no id and are dropped here, as are late replies: if command 7 timed out and its
    // answer turns up while command 8 waits, the ids differ and reading goes on.
    if (reply_id == reply.end() || !reply_id->is_number_integer() || reply_id->get<int>() != id) continue;
    if (reply.contains("error")) return fail(reply["error"].dump());
    return reply.value("result", json::object());
  }
  return fail(Clock::now() >= deadline ? "no reply within " + std::to_string(timeout.count()) + " ms"
                                       : "the browser closed its pipe");
}

// Creates the tab, attaches to it and fixes its viewport, in that order, as each step needs the id
// from the one before. The timeout applies to each of the three calls separately. It returns
// without waiting for the page to load, so callers must poll for the content they need.
std::string DevToolsBrowser::OpenPage(const std::string& url, std::chrono::milliseconds timeout, std::string* error) {
  const std::optional<json> target = Call("Target.createTarget", {{"url", url}}, "", timeout, error);
  if (!target) return {};
  // Flat mode lets later commands name the page by a sessionId beside their id, which is how Call
  // addresses it.
  const std::optional<json> attached = Call(
      "Target.attachToTarget", {{"targetId", target->value("targetId", "")}, {"flatten", true}}, "", timeout, error);
  if (!attached) return {};
  const std::string session = attached->value("sessionId", "");
  // A scale factor of 1 makes one CSS pixel one screenshot pixel, so page coordinates can index
  // the image directly.
  const json viewport = {{"width", width_}, {"height", height_}, {"deviceScaleFactor", 1}, {"mobile", false}};
  if (!Call("Emulation.setDeviceMetricsOverride", viewport, session, timeout, error)) return {};
  return session;
}

// Read it before Shutdown, which deletes the folder; a file that cannot be opened gives an empty
// string.
std::string DevToolsBrowser::Log() const {
  std::ifstream file(dir_ / "browser.log");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace qz::app
