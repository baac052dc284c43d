// The HTTP interface at a limit of 1,024 descriptors beside a local process
// that floods it: 1,228 connections trickling their request heads, then 1,100
// trickling their bodies, a byte to an eighth of them before each of 8
// rounds. Each round times a status request and a session's open (a window
// that, like the pad, needs a descriptor of its own to open one). Goal: both
// answer within 0.1 s, and every session opens.
//
//   qz_bench_http_flood

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/figures.h"
#include "bench/http/idle_window.h"
#include "signing/http/http_server.h"

namespace qz::http {
namespace {

using bench::Verdict;
using Clock = std::chrono::steady_clock;

constexpr rlim_t kDescriptorLimit = 1024;
constexpr int kRounds = 8;
constexpr double kGoalSeconds = 0.1;

// A window whose open needs a descriptor, as the pad's does; "-3" when none
// is left.
class PadWindow : public IdleWindow {
 public:
  int InitializeSignSession(const session::ParamChange&) override {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -3;
    ::close(fd);
    return 0;
  }
};

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Send(int fd, std::string_view bytes) {
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// The reply to one GET of `path` on a connection of its own.
std::string Get(uint16_t port, const std::string& path) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  Send(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

// Starts the server in a child process held to the descriptor limit; its
// port, or 0.
pid_t StartServer(uint16_t* port) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{kDescriptorLimit, kDescriptorLimit};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    PadWindow window;
    session::RequestParamStore params;
    HttpServerOptions options;
    options.port = 0;
    const auto server = StartHttpServer(window, params, options);
    const uint16_t chosen = server ? server->port() : 0;
    if (::write(ready[1], &chosen, sizeof chosen) != sizeof chosen) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  if (::read(ready[0], port, sizeof *port) != sizeof *port) *port = 0;
  ::close(ready[0]);
  return pid;
}

struct FloodFigures {
  double worst_status = 0;
  double worst_open = 0;
  int failures = 0;
};

FloodFigures Flood(uint16_t port, int connections, std::string_view first_bytes) {
  std::vector<int> flood;
  for (int i = 0; i < connections; ++i) {
    const int fd = Connect(port);
    if (fd < 0) break;
    Send(fd, first_bytes);
    flood.push_back(fd);
  }
  FloodFigures figures;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = static_cast<size_t>(round); i < flood.size(); i += kRounds) Send(flood[i], "x");
    const auto start = Clock::now();
    const std::string status = Get(port, "/QZPenSign/QZGetDeviceStatus");
    const auto between = Clock::now();
    const std::string opened = Get(port, "/QZPenSign/QZInitialize");
    const auto end = Clock::now();
    figures.failures += status.find("\"msgID\":\"0\"") == std::string::npos;
    figures.failures += opened.find("QZInitialize successfully") == std::string::npos;
    figures.worst_status = std::max(figures.worst_status, std::chrono::duration<double>(between - start).count());
    figures.worst_open = std::max(figures.worst_open, std::chrono::duration<double>(end - between).count());
    ::usleep(125'000);
  }
  for (const int fd : flood) ::close(fd);
  return figures;
}

int Run() {
  // The flood's own descriptors, beside the server's.
  const rlimit limit{8192, 8192};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::fprintf(stderr, "cannot raise this process's descriptor limit to 8192\n");
    return 1;
  }
  struct Case {
    const char* name;
    int connections;
    std::string_view first_bytes;
  } cases[] = {
      {"trickled heads", 1228, "GET /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nHo"},
      {"trickled bodies", 1100, "POST /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nContent-Length: 100\r\n\r\nab"},
  };
  std::printf("server limited to %d descriptors, %d rounds; worst answer over the rounds (goal: at most %.1f s, "
              "every request answered)\n",
              static_cast<int>(kDescriptorLimit), kRounds, kGoalSeconds);
  bool met = true;
  for (const Case& c : cases) {
    uint16_t port = 0;
    const pid_t server = StartServer(&port);
    if (server <= 0 || port == 0) {
      std::fprintf(stderr, "the HTTP server did not start\n");
      return 1;
    }
    const FloodFigures figures = Flood(port, c.connections, c.first_bytes);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    const bool case_met =
        figures.failures == 0 && figures.worst_status <= kGoalSeconds && figures.worst_open <= kGoalSeconds;
    met = met && case_met;
    std::printf("  %4d %-16s status request %.3f s, session open %.3f s, %d unanswered: %s\n", c.connections,
                c.name, figures.worst_status, figures.worst_open, figures.failures, Verdict(case_met));
  }
  std::printf("beside a descriptor flood: %s\n", Verdict(met));
  return 0;
}

}  // namespace
}  // namespace qz::http

int main() {
  namespace fs = std::filesystem;
  // The application log lives beside the executable.
  const fs::path work = fs::read_symlink("/proc/self/exe").parent_path() / "qz_bench_http_flood.run";
  fs::remove_all(work);
  fs::create_directories(work);
  ::setenv("XDG_STATE_HOME", work.c_str(), 1);
  const int result = qz::http::Run();
  fs::remove_all(work);
  return result;
}
