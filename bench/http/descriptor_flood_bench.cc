// The HTTP interface at a limit of 1,024 descriptors beside a local process
// that floods it: 1,228 connections trickling their request heads, then 1,100
// trickling their bodies, first a byte to an eighth of them before each of 8
// rounds (a byte a second each), then a byte to each of them every 30 ms,
// opening a new one for each the server closes, for a second before the
// rounds and through them. Each round times a status request and a session's
// open (a window that, like the pad, needs a descriptor of its own to open
// one). Goal: both answer within 0.1 s, and every session opens. Beside the
// trickled heads, a 200 KB sourceData is also uploaded at 50 KB/s as a client
// that limits its rate does (curl --limit-rate 50k): 100 KB, a pause of 2 s,
// the rest. Goal: answered.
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/common/figures.h"
#include "bench/http/idle_window.h"
#include "bench/http/loopback.h"
#include "signing/http/http_server.h"

namespace qz::http {
namespace {

using bench::FormatSpread;
using bench::SpreadOf;
using bench::Verdict;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr rlim_t kDescriptorLimit = 1024;
constexpr int kRounds = 8;
constexpr double kGoalSeconds = 0.1;
constexpr auto kFastPace = 30ms;
constexpr auto kFastPaceWarmUp = 1s;
constexpr size_t kUploadBytes = 200 * 1000;
constexpr size_t kUploadPieces = 2;
constexpr auto kUploadPause = 2s;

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

void Send(int fd, std::string_view bytes) {
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// The reply to one GET of `path` on a connection of its own.
std::string Get(uint16_t port, const std::string& path) {
  const int fd = ConnectLoopback(port, 5);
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

// The time from `start` to now, in seconds.
double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A form of kUploadBytes sent in kUploadPieces pieces a kUploadPause apart:
// the 50 KB/s of a client that limits its rate. Whether it was answered.
bool UploadWithPauses(uint16_t port) {
  const int fd = ConnectLoopback(port, 5);
  if (fd < 0) return false;
  timeval timeout{15, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string body = "sourceData=" + std::string(kUploadBytes - 11, 'Q');
  Send(fd,
       "POST /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n");
  const size_t piece = body.size() / kUploadPieces + 1;
  for (size_t at = 0; at < body.size(); at += piece) {
    if (at > 0) std::this_thread::sleep_for(kUploadPause);
    Send(fd, std::string_view(body).substr(at, piece));
  }
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return reply.find("QZGetDeviceStatus successfully") != std::string::npos;
}

// Connections that each get a byte every kFastPace from a thread of their
// own; one the server closes is opened again, so the flood keeps its size.
class FastTrickle {
 public:
  FastTrickle(uint16_t port, std::vector<int>& flood, std::string_view first_bytes)
      : thread_([this, port, &flood, first_bytes] {
          for (auto next = Clock::now(); !stop_; next += kFastPace) {
            for (int& fd : flood) {
              if (fd >= 0 && ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
              if (fd >= 0) ::close(fd);
              fd = ConnectLoopback(port, 5);
              if (fd >= 0) Send(fd, first_bytes);
              ++reopened_;
            }
            std::this_thread::sleep_until(next + kFastPace);
          }
        }) {}
  ~FastTrickle() {
    stop_ = true;
    thread_.join();
  }
  long reopened() const { return reopened_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> reopened_{0};
  std::thread thread_;
};

struct FloodFigures {
  std::vector<double> status;
  std::vector<double> open;
  int failures = 0;
  long reopened = 0;
  int uploads_answered = -1;  // -1: no upload
};

FloodFigures Flood(uint16_t port, int connections, std::string_view first_bytes, bool fast, bool upload) {
  std::vector<int> flood;
  for (int i = 0; i < connections; ++i) {
    const int fd = ConnectLoopback(port, 5);
    if (fd < 0) break;
    Send(fd, first_bytes);
    flood.push_back(fd);
  }
  FloodFigures figures;
  std::optional<FastTrickle> trickle;
  if (fast) {
    trickle.emplace(port, flood, first_bytes);
    std::this_thread::sleep_for(kFastPaceWarmUp);
  }
  std::atomic<bool> uploaded{false};
  std::thread uploader;
  if (upload) uploader = std::thread([&] { uploaded = UploadWithPauses(port); });
  const auto rounds_start = Clock::now();
  // Rounds go on while the upload does, 8 at least.
  for (int round = 0; round < kRounds || (upload && Since(rounds_start) < 4.5); ++round) {
    if (!fast) {
      for (size_t i = static_cast<size_t>(round % kRounds); i < flood.size(); i += kRounds) Send(flood[i], "x");
    }
    const auto start = Clock::now();
    const std::string status = Get(port, "/QZPenSign/QZGetDeviceStatus");
    const auto between = Clock::now();
    const std::string opened = Get(port, "/QZPenSign/QZInitialize");
    const auto end = Clock::now();
    figures.failures += status.find("\"msgID\":\"0\"") == std::string::npos;
    figures.failures += opened.find("QZInitialize successfully") == std::string::npos;
    figures.status.push_back(std::chrono::duration<double>(between - start).count());
    figures.open.push_back(std::chrono::duration<double>(end - between).count());
    ::usleep(125'000);
  }
  if (upload) {
    uploader.join();
    figures.uploads_answered = uploaded ? 1 : 0;
  }
  if (trickle) {
    figures.reopened = trickle->reopened();
    trickle.reset();
  }
  for (const int fd : flood) {
    if (fd >= 0) ::close(fd);
  }
  return figures;
}

int Run() {
  // The flood's own descriptors, beside the server's.
  const rlimit limit{8192, 8192};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::fprintf(stderr, "cannot raise this process's descriptor limit to 8192\n");
    return 1;
  }
  constexpr std::string_view kHead = "GET /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nHo";
  struct Case {
    const char* name;
    int connections;
    std::string_view first_bytes;
    bool fast;    // a byte every kFastPace to each, instead of a second
    bool upload;  // a rate-limited upload beside
  } cases[] = {
      {"trickled heads", 1228, kHead, false, false},
      {"trickled bodies", 1100, "POST /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nContent-Length: 100\r\n\r\nab", false,
       false},
      {"heads, 30 ms", 1228, kHead, true, false},
      {"bodies, 30 ms", 1100, "POST /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nContent-Length: 100000\r\n\r\nab", true,
       false},
      {"trickled heads", 1228, kHead, false, true},
      {"heads, 30 ms", 1228, kHead, true, true},
  };
  std::printf(
      "server limited to %d descriptors, %d rounds or more; seconds over the rounds, min / median / max "
      "(goal: worst at most %.1f s, every request answered; an upload beside answered)\n",
      static_cast<int>(kDescriptorLimit), kRounds, kGoalSeconds);
  bool met = true;
  for (const Case& c : cases) {
    uint16_t port = 0;
    const pid_t server = StartServer(&port);
    if (server <= 0 || port == 0) {
      std::fprintf(stderr, "the HTTP server did not start\n");
      return 1;
    }
    const FloodFigures figures = Flood(port, c.connections, c.first_bytes, c.fast, c.upload);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    const auto status = SpreadOf(figures.status);
    const auto open = SpreadOf(figures.open);
    const bool case_met = figures.failures == 0 && status.max <= kGoalSeconds && open.max <= kGoalSeconds &&
                          figures.uploads_answered != 0;
    met = met && case_met;
    std::string beside;
    if (c.fast) beside += ", " + std::to_string(figures.reopened) + " reopened";
    if (figures.uploads_answered >= 0) {
      beside += figures.uploads_answered ? ", 50 KB/s upload answered" : ", 50 KB/s upload NOT answered";
    }
    std::printf("  %4d %-15s status %s, session open %s, %d of %zu unanswered%s: %s\n", c.connections, c.name,
                FormatSpread(status, 3).c_str(), FormatSpread(open, 3).c_str(), figures.failures,
                2 * figures.status.size(), beside.c_str(), Verdict(case_met));
  }
  std::printf("beside a descriptor flood: %s\n", Verdict(met));
  return 0;
}

}  // namespace
}  // namespace qz::http

int main() { return qz::http::RunWithStateBeside("qz_bench_http_flood", qz::http::Run); }
