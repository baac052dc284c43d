// Requests per second of "/QZPenSign/QZGetDeviceStatus" on loopback, one
// connection per request, from 8 concurrent clients, beside nginx (one
// worker) serving a static reply with a body of the same size in the same
// run. Prints both figures and their ratio; the goal is a ratio of 0.8 or
// more.
//
//   qz_bench_http [seconds per server, default 5]

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "signing/http/http_server.h"

namespace qz::http {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr int kRounds = 4;
constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr uid_t kNobody = 65534;
const std::string kRequest =
    "GET /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// A window with a tablet attached; the benchmark only asks for the status.
class AttachedTabletWindow : public session::SessionOperations {
 public:
  int InitializeSignSession() override { return -13; }
  void OnBnClickedBtnClo() override {}
  void ClearSign() override {}
  int GetDeviceStatus() override { return 1; }
  bool IsWindowShown() override { return false; }
  void ResetSignConfirmation() override {}
  bool IsSignConfirmed() override { return false; }
  bool TakeSignConfirmation() override { return false; }
  std::string GetSignImageDataUrl(const session::RequestParams&) override { return "no Sign"; }
  std::string GetRecognizedText(const session::RequestParams&) override { return {}; }
  std::string GetSignDataBase64() override { return {}; }
};

// One request on a new connection; the reply, or nothing on failure.
std::optional<std::string> Fetch(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<std::string> reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size())) {
    std::string bytes;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) bytes.append(buf, static_cast<size_t>(n));
    if (n == 0) reply = std::move(bytes);
  }
  ::close(fd);
  return reply;
}

std::string BodyOf(const std::string& reply) {
  return reply.substr(reply.find("\r\n\r\n") + 4);
}

// Completed 200 replies per second over `duration`, after a short warm-up.
double RequestsPerSecond(uint16_t port, std::chrono::milliseconds duration) {
  std::atomic<bool> measuring{false}, stop{false};
  std::atomic<long> completed{0}, failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      while (!stop) {
        const auto reply = Fetch(port);
        if (!measuring) continue;
        if (reply && reply->starts_with("HTTP/1.1 200")) {
          ++completed;
        } else {
          ++failed;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  measuring = true;
  const auto start = Clock::now();
  std::this_thread::sleep_for(duration);
  const long done = completed.load();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (auto& c : clients) c.join();
  if (failed > 0) std::printf("  (%ld requests failed)\n", failed.load());
  return done / seconds;
}

uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// nginx with one worker in its own prefix, as an unprivileged process.
class Nginx {
 public:
  Nginx(const fs::path& prefix, uint16_t port, const std::string& body) : prefix_(prefix), port_(port) {
    fs::remove_all(prefix_);
    fs::create_directories(prefix_ / "logs");
    std::ofstream(prefix_ / "nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << (prefix_ / "nginx.pid").string() << ";\n"
        << "error_log " << (prefix_ / "logs/error.log").string() << " warn;\n"
        << "events { worker_connections 4096; }\n"
        << "http {\n  access_log off;\n"
        << "  client_body_temp_path " << (prefix_ / "body").string() << ";\n"
        << "  proxy_temp_path " << (prefix_ / "proxy").string() << ";\n"
        << "  fastcgi_temp_path " << (prefix_ / "fastcgi").string() << ";\n"
        << "  uwsgi_temp_path " << (prefix_ / "uwsgi").string() << ";\n"
        << "  scgi_temp_path " << (prefix_ / "scgi").string() << ";\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
        << "    location / {\n      default_type \"text/json;charset=UTF-8\";\n"
        << "      return 200 '" << body << "';\n    }\n  }\n}\n";
    if (::geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(prefix_))
        (void)::chown(entry.path().c_str(), kNobody, kNobody);
      (void)::chown(prefix_.c_str(), kNobody, kNobody);
    }
    pid_ = ::fork();
    if (pid_ == 0) RunChild();
  }

  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(prefix_);
  }

  // Waits until nginx answers; false when it never does.
  bool Ready() const {
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      if (Fetch(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  [[noreturn]] void RunChild() {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      std::perror("dropping privileges for nginx");
      ::_exit(127);
    }
    const std::string prefix = prefix_.string() + "/";
    const std::string conf = (prefix_ / "nginx.conf").string();
    const std::string error_log = (prefix_ / "logs/error.log").string();
    ::execl(kNginx, kNginx, "-q", "-p", prefix.c_str(), "-c", conf.c_str(), "-e", error_log.c_str(),
            static_cast<char*>(nullptr));
    std::perror("starting nginx");
    ::_exit(127);
  }

  fs::path prefix_;
  uint16_t port_;
  pid_t pid_ = -1;
};

int Compare(const fs::path& work, int seconds) {
  ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);

  session::RequestParamStore params;
  AttachedTabletWindow window;
  HttpServerOptions options;
  options.port = 0;
  const auto server = StartHttpServer(window, params, options);
  if (!server) {
    std::fprintf(stderr, "cannot start the HTTP server\n");
    return 1;
  }
  const auto sample = Fetch(server->port());
  if (!sample) {
    std::fprintf(stderr, "the HTTP server does not answer\n");
    return 1;
  }
  const std::string body = BodyOf(*sample);
  const std::chrono::milliseconds duration(seconds * 1000);

  if (::access(kNginx, X_OK) != 0) {
    std::printf("QZTabletSign /QZPenSign/QZGetDeviceStatus: %.0f requests/s\n",
                RequestsPerSecond(server->port(), duration));
    std::printf("nginx: not installed, no comparison\n");
    return 0;
  }
  const uint16_t nginx_port = FreeLoopbackPort();
  const Nginx nginx(work / "nginx", nginx_port, body);
  if (!nginx.Ready()) {
    std::printf("nginx: did not start, no comparison\n");
    return 0;
  }
  const auto nginx_reply = Fetch(nginx_port);
  std::printf("%d clients, one connection per request, %d rounds of %d ms per server, reply bodies %zu and %zu bytes\n",
              kClients, kRounds, static_cast<int>(duration.count() / kRounds), body.size(),
              nginx_reply ? BodyOf(*nginx_reply).size() : 0);

  // Alternating rounds spread the machine's other load over both servers; the
  // spread of the rounds' ratios shows how much that load moved the figures.
  double ours = 0, theirs = 0;
  double lowest = 1e9, highest = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double ours_now = RequestsPerSecond(server->port(), duration / kRounds);
    const double theirs_now = RequestsPerSecond(nginx_port, duration / kRounds);
    ours += ours_now / kRounds;
    theirs += theirs_now / kRounds;
    lowest = std::min(lowest, ours_now / theirs_now);
    highest = std::max(highest, ours_now / theirs_now);
  }
  std::printf("QZTabletSign /QZPenSign/QZGetDeviceStatus: %.0f requests/s\n", ours);
  std::printf("nginx, 1 worker, static reply of the same size: %.0f requests/s\n", theirs);
  std::printf("ratio: %.2f, rounds from %.2f to %.2f (goal: at least 0.80)\n", ours / theirs, lowest, highest);
  return 0;
}

}  // namespace
}  // namespace qz::http

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The application log and nginx's prefix live beside the executable.
  const fs::path work = fs::read_symlink("/proc/self/exe").parent_path() / "qz_bench_http.run";
  fs::remove_all(work);
  fs::create_directories(work / "state");
  const int result = qz::http::Compare(work, seconds);
  fs::remove_all(work);
  return result;
}
