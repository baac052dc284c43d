// Status requests beside large request bodies. The server has an allow-list;
// first six connections (a browser's per-host limit) post 32 MiB bodies from
// an origin the list refuses, in a loop, as any page can with a no-cors
// fetch; then one connection posts a legitimate 32 MiB sourceData from a
// listed origin, in a loop. Beside each, a status request every 20 ms is
// timed. Goal beside the refused bodies: median at most 0.2 s, worst at most
// 1 s. Beside the legitimate body no goal is set: its handling (parsing the
// whole body) stays on the server thread and delays the next request; the
// figures show by how much, and how long one such request takes alone.
//
//   qz_bench_http_big_bodies

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

constexpr int kRefusedPosters = 6;
constexpr int kStatusRequests = 60;
constexpr auto kStatusEvery = std::chrono::milliseconds(20);
constexpr double kMedianGoal = 0.2;
constexpr double kWorstGoal = 1.0;
constexpr char kListed[] = "https://sign.example";

// Sends `request` and reads the reply until the server closes; the reply,
// empty when the exchange failed before any of it came.
std::string Exchange(uint16_t port, std::string_view request) {
  const int fd = ConnectLoopback(port, 10);
  if (fd < 0) return {};
  for (std::string_view rest = request; !rest.empty();) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the server refused it and closed
    rest.remove_prefix(static_cast<size_t>(n));
  }
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

std::string PostFrom(const std::string& origin, size_t body_size) {
  const std::string prefix = "sourceData=";
  return "POST /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nHost: 127.0.0.1:29999\r\nOrigin: " + origin +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body_size) +
         "\r\n\r\n" + prefix + std::string(body_size - prefix.size(), 'Q');
}

const std::string kStatus =
    "GET /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nHost: 127.0.0.1:29999\r\nOrigin: " + std::string(kListed) +
    "\r\n\r\n";

struct Figures {
  std::vector<double> status;  // seconds, each status request
  int unanswered = 0;
  long posts = 0;  // big posts the posters sent meanwhile
};

// Times status requests while `posters` connections post `post` in a loop.
Figures StatusBeside(uint16_t port, int posters, const std::string& post) {
  std::atomic<bool> stop{false};
  std::atomic<long> posts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < posters; ++i) {
    threads.emplace_back([&] {
      // Bounded: the status requests end in a few seconds, and so do these.
      for (int n = 0; n < 10000 && !stop; ++n) {
        Exchange(port, post);
        ++posts;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Figures figures;
  for (int i = 0; i < kStatusRequests; ++i) {
    const auto start = Clock::now();
    const std::string reply = Exchange(port, kStatus);
    figures.status.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    figures.unanswered += reply.find("QZGetDeviceStatus successfully") == std::string::npos;
    std::this_thread::sleep_for(kStatusEvery);
  }
  stop = true;
  for (auto& t : threads) t.join();
  figures.posts = posts;
  return figures;
}

int Run() {
  IdleWindow window;
  session::RequestParamStore params;
  HttpServerOptions options;
  options.port = 0;
  OriginList listed;
  listed.origins = {kListed};
  options.origins = OriginPolicy::FromLists({listed});
  const auto server = StartHttpServer(window, params, options);
  if (!server) {
    std::fprintf(stderr, "the HTTP server did not start\n");
    return 1;
  }
  const uint16_t port = server->port();
  const std::string refused = PostFrom("https://evil.example", kRequestBodyLimit);
  const std::string legitimate = PostFrom(kListed, kRequestBodyLimit);

  // One legitimate body alone: from its last byte sent to the reply.
  std::vector<double> alone;
  for (int i = 0; i < 5; ++i) {
    const int fd = ConnectLoopback(port, 10);
    std::string_view rest = legitimate;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    const auto sent = Clock::now();
    char buffer[4096];
    const bool answered = ::recv(fd, buffer, sizeof buffer, 0) > 0;
    alone.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
    ::close(fd);
    if (!answered) std::printf("  a legitimate 32 MiB post was not answered\n");
  }

  std::printf("status request every %d ms, %d of them (seconds, min / median / max):\n",
              static_cast<int>(kStatusEvery.count()), kStatusRequests);
  const Figures beside_refused = StatusBeside(port, kRefusedPosters, refused);
  const auto spread = SpreadOf(beside_refused.status);
  const bool met = beside_refused.unanswered == 0 && spread.median <= kMedianGoal && spread.max <= kWorstGoal;
  std::printf(
      "  beside %d connections posting 32 MiB from a refused origin (%ld posts): %s, %d unanswered "
      "(goal: median at most %.1f s, worst at most %.0f s): %s\n",
      kRefusedPosters, beside_refused.posts, FormatSpread(spread, 3).c_str(), beside_refused.unanswered, kMedianGoal,
      kWorstGoal, Verdict(met));
  const Figures beside_legitimate = StatusBeside(port, 1, legitimate);
  std::printf(
      "  beside one connection posting a legitimate 32 MiB sourceData (%ld posts): %s, %d unanswered "
      "(no goal)\n",
      beside_legitimate.posts, FormatSpread(SpreadOf(beside_legitimate.status), 3).c_str(),
      beside_legitimate.unanswered);
  std::printf("a legitimate 32 MiB sourceData alone, from its last byte sent to the reply: %s s (no goal)\n",
              FormatSpread(SpreadOf(alone), 3).c_str());
  return 0;
}

}  // namespace
}  // namespace qz::http

int main() { return qz::http::RunWithStateBeside("qz_bench_http_big_bodies", qz::http::Run); }
