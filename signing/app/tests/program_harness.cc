/*
 * Spawns the program under a private environment and speaks plain HTTP/1.1 to it over loopback. A
 * sandbox builds its folder first, then the environment that points into it, then the reserved
 * port, which it passes on as an environment variable. Child processes copy that environment when
 * they are spawned, so changes to variables, libraries or the allow-list count from the next
 * start. StartServing ties the parts together: it spawns, polls over HTTP, reads the captured
 * output and moves to another port when listening failed.
 */
#include "signing/app/tests/program_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace qz::app {

namespace fs = std::filesystem;

// The const_cast suits exec-style signatures, which take char* without writing to the text.
// Growing or changing `strings` afterwards leaves the pointers dangling.
std::vector<char*> CStringArray(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// `path` also becomes argv[0], and `env` is the child's whole environment: nothing is inherited
// from the test process.
Child::Child(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
             bool quiet, const std::string& output) {
  std::vector<std::string> command{path};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv = CStringArray(command);
  std::vector<char*> envp = CStringArray(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Runs after descriptor 1 is opened, so both streams share one file offset and don't overwrite
    // each other. It also replaces the /dev/null of a quiet child.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // A failed spawn leaves pid_ at 0, the mark for "no child" that Stop tests.
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&actions);
}

void Child::Stop() {
  // Needed because kill with pid 0 would signal the test's own process group. It also makes a
  // second Stop, or one after WaitExit reaped the child, do nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

// Polls every 20 ms. On a timeout the child keeps running and stays owned here, so a later call or
// Stop can still reap it.
bool Child::WaitExit(std::chrono::milliseconds timeout, int* status) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid_, status, WNOHANG) == pid_) {
      // The child is reaped and the system may reuse its pid, so Stop must not signal it any more.
      pid_ = 0;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

// Sends `request` to 127.0.0.1:`port` and returns the reply's body.
std::string Exchange(uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  for (size_t sent = 0; sent < request.size();) {
    // send may take just part of the request, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the program into an error here instead of a SIGPIPE that ends the test.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buffer[65536];
  // Reads until the peer closes, which is why the requests built below ask for "Connection:
  // close".
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  close(fd);
  // The status line is dropped with the headers, so callers judge a reply by its body; an empty
  // body looks the same as no answer.
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

}  // namespace

std::string Get(uint16_t port, const std::string& target, const std::string& origin) {
  const std::string from = origin.empty() ? std::string() : "Origin: " + origin + "\r\n";
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + from + "Connection: close\r\n\r\n");
}

namespace {

std::string Post(uint16_t port, const std::string& target, const std::string& content_type, const std::string& body) {
  return Exchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " +
                            content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace

std::string PostForm(uint16_t port, const std::string& target, const std::string& body) {
  return Post(port, target, "application/x-www-form-urlencoded", body);
}

std::string PostJson(uint16_t port, const std::string& target, const std::string& body) {
  return Post(port, target, "application/json", body);
}

// A plain text search: in {"msgID":"0"} the 9-character marker for msgID starts at 1, so the value
// runs from 10 up to the quote at 11, giving "0". Spaces after the colon or an unquoted value give
// an empty result, and escapes are not decoded.
std::string JsonField(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const size_t start = json.find(marker);
  if (start == std::string::npos) return {};
  const size_t from = start + marker.size();
  return json.substr(from, json.find('"', from) - from);
}

// The delegated constructor has finished before this body runs, so dir_ exists, and an exception
// from a copy below still runs the destructor, which removes the folder.
ProgramSandbox::ProgramSandbox(const std::string& name) : ProgramSandbox(name, fs::path()) {
  const fs::path prefix = dir_ / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib");
  fs::create_directories(prefix / "share" / "QZTabletSign");
  program_ = prefix / "bin" / "QZTabletSign";
  fs::copy_file(QZ_PROGRAM_PATH, program_);
  fs::copy_file(QZ_FAKE_LIVE_SCAN, prefix / "lib" / "libID_FprCap.so");
  // The build keeps bin and share side by side. The data is copied, so a test can overwrite a data
  // file without changing the build's own.
  const fs::path data = fs::path(QZ_PROGRAM_PATH).parent_path().parent_path() / "share" / "QZTabletSign";
  for (const auto& entry : fs::directory_iterator(data))
    fs::copy_file(entry.path(), prefix / "share" / "QZTabletSign" / entry.path().filename());
}

// The folder name joins `name` and this process's pid, so sandboxes alive together in one process
// need different names: the second would delete the first one's folder.
ProgramSandbox::ProgramSandbox(const std::string& name, fs::path program) : program_(std::move(program)) {
  dir_ = fs::temp_directory_path() / ("qz-sign-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "run");
  fs::create_directories(dir_ / "state");
  // create_directories leaves the mode to the umask; the runtime folder must be open to its owner
  // alone.
  chmod((dir_ / "run").c_str(), 0700);

  const char* display = std::getenv("DISPLAY");
  env_ = {"DISPLAY=" + std::string(display ? display : ""),
          "GDK_BACKEND=x11",
          "HOME=" + dir_.string(),
          "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
          "XDG_STATE_HOME=" + (dir_ / "state").string(),
          "QZ_VIRTUAL_TABLET=5A31:" + pad_socket()};
  if (const char* xauth = std::getenv("XAUTHORITY")) env_.push_back("XAUTHORITY=" + std::string(xauth));
  // Comes after env_ is filled, since it adds QZ_HTTP_PORT to it.
  ReservePort();
}

// Binding port 0 gets a port no socket holds; kept bound with SO_REUSEADDR and
// never listening, it stays out of the kernel's choices for other binds and for
// outgoing connections, while the program (which sets SO_REUSEADDR too) may
// bind and listen on it.
void ProgramSandbox::ReservePort() {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (holder < 0 || setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    std::perror("program harness: no port to reserve");
    std::abort();
  }
  // The old port is released after the new one is bound, so the kernel cannot hand back the port
  // being given up.
  if (port_holder_ >= 0) close(port_holder_);
  port_holder_ = holder;
  port_ = ntohs(addr.sin_port);
  SetVariable("QZ_HTTP_PORT=" + std::to_string(port_));
}

void ProgramSandbox::SetVariable(const std::string& assignment) {
  // The name keeps its '=', so setting "A=1" replaces "A=0" but leaves "AB=0". The assignment must
  // contain one.
  const std::string name = assignment.substr(0, assignment.find('=') + 1);
  std::erase_if(env_, [&name](const std::string& variable) { return variable.starts_with(name); });
  env_.push_back(assignment);
}

ProgramSandbox::~ProgramSandbox() {
  if (port_holder_ >= 0) close(port_holder_);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void ProgramSandbox::UseVirtualScanner(const fs::path& images) {
  const fs::path lib = program_.parent_path().parent_path() / "lib";
  // The constructor already put a libID_FprCap.so here, and copy_file throws on an existing target
  // without this option.
  const auto over = fs::copy_options::overwrite_existing;
  fs::copy_file(QZ_LIVE_SCAN, lib / "libID_FprCap.so", over);
  fs::copy_file(QZ_SCAN_API, lib / fs::path(QZ_SCAN_API).filename(), over);
  fs::copy_file(QZ_IMAGE_TOOL, lib / "libLumImageTool.so", over);
  env_.push_back("LUMFPSCAN_VIRTUAL=" + images.string());
}

void ProgramSandbox::AllowOrigins(const std::vector<std::string>& origins) {
  std::string text;
  for (const std::string& origin : origins) text += origin + "\n";
  // With no origins the file is empty and the sandbox's own requests carry no Origin header.
  WriteAllowList(text, origins.empty() ? std::string() : origins.front());
}

void ProgramSandbox::WriteAllowList(const std::string& text, const std::string& origin) {
  fs::create_directories(allow_list().parent_path());
  std::ofstream(allow_list(), std::ios::binary) << text;
  origin_ = origin;
}

Child ProgramSandbox::StartProgram() const {
  return Child(program_.string(), {}, env_);
}

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Returns the last child even when it did not serve, so callers still have to check, as with
// WaitServing.
std::unique_ptr<Child> ProgramSandbox::StartServing(const std::vector<std::string>& args, const std::string& output) {
  constexpr int kAttempts = 3;
  constexpr auto kStartTime = std::chrono::seconds(30);
  const std::string said = output.empty() ? (dir_ / "start.out").string() : output;
  std::unique_ptr<Child> program;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    program = std::make_unique<Child>(program_.string(), args, env_, false, said);
    const auto give_up = std::chrono::steady_clock::now() + kStartTime;
    bool could_not_listen = false;
    while (std::chrono::steady_clock::now() < give_up) {
      if (!Get(port_, "/QZPenSign/QZGetDeviceStatus", origin_).empty()) return program;
      // Each attempt truncates this file when it spawns, so a message from an earlier attempt
      // cannot be taken for a new one.
      could_not_listen = ReadFile(said).find("cannot listen on") != std::string::npos;
      // WaitExit also paces the loop, at up to 50 ms a round.
      if (could_not_listen || program->WaitExit(std::chrono::milliseconds(50))) break;
    }
    // Another port would not help a start that failed for a different reason, so that one is not
    // repeated.
    if (!could_not_listen) break;
    std::fprintf(stderr, "program harness: port %u was taken, starting again on another\n", port_);
    // Must come before the next attempt: make_unique spawns the new child before the assignment
    // destroys the old one, and the two would overlap.
    program->Stop();
    ReservePort();
  }
  if (output.empty()) std::fprintf(stderr, "program harness: the program did not serve; it said:\n%s\n", ReadFile(said).c_str());
  return program;
}

bool ProgramSandbox::WaitServing() const {
  // 600 rounds of 50 ms make the 30 s; the time the requests take comes on top.
  for (int i = 0; i < 600; ++i) {
    if (!Get(port_, "/QZPenSign/QZGetDeviceStatus", origin_).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool InstallBuildTree(const fs::path& destdir, const std::string& prefix, std::string* output) {
  const fs::path said = fs::temp_directory_path() / ("qz-install-" + std::to_string(getpid()) + ".out");
  const char* path = std::getenv("PATH");
  int status = -1;
  {
    Child install(QZ_CMAKE_COMMAND, {"--install", QZ_BUILD_DIR, "--prefix", prefix},
                  {"DESTDIR=" + destdir.string(), "PATH=" + std::string(path ? path : "")}, false, said.string());
    // -1 does not pass WIFEXITED, so a timeout counts as failure. Leaving the block then ends the
    // installer before its output is read.
    if (!install.WaitExit(std::chrono::seconds(60), &status)) status = -1;
  }
  std::ifstream in(said);
  *output = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(said);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::chrono::microseconds CpuTimeOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or ')', so fields are
  // counted from the last one.
  const size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return {};
  std::istringstream fields(text.substr(close_paren + 2));
  std::string skip;
  // The cut text starts at field 3; skipping 11 fields leaves 14 and 15, the user and system
  // ticks.
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long long user = 0, system = 0;
  fields >> user >> system;
  const long ticks = sysconf(_SC_CLK_TCK);
  // Multiplying first keeps fractions of a second: 7 ticks at 100 per second give 70,000
  // microseconds.
  return std::chrono::microseconds((user + system) * 1'000'000 / ticks);
}

}  // namespace qz::app
