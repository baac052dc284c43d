// Requests per second of "/QZPenSign/QZGetDeviceStatus" on loopback, one
// connection per request, from 8 concurrent clients, in alternating rounds
// beside nginx (one worker) serving a static reply with a body of the same
// size. The status request asks whether a tablet is plugged in; here it asks
// over a fake USB device folder of a real machine's size (41 entries, the
// tablet among them), three ways:
//  - as the program does: the answer kept until the kernel announces a USB
//    device added or removed, for a second at most;
//  - with a fresh walk of the folder on every request;
//  - not at all (a window that knows the tablet is there).
// The check's own cost per call is also timed outside the server, since the
// rounds' spread on a shared machine hides a cost of a few percent, with the
// walk a kept answer makes once a second spread over that second's requests.
// Goals: a kept answer costs at most 5% of the server thread's time per
// status request, and the program serves at least as many requests as nginx.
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
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "bench/common/figures.h"
#include "bench/http/idle_window.h"
#include "signing/http/http_server.h"
#include "signing/tablet/presence_scan.h"

namespace qz::http {
namespace {

namespace fs = std::filesystem;
using bench::FormatSpread;
using bench::Spread;
using bench::SpreadOf;
using bench::Verdict;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr int kRounds = 5;
constexpr double kKeptAnswerShareGoal = 0.05;
constexpr double kNginxGoal = 1.0;
constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr uid_t kNobody = 65534;
const std::string kRequest =
    "GET /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// A window that only answers the status request, through `attached`.
class StatusWindow : public IdleWindow {
 public:
  explicit StatusWindow(std::function<bool()> attached) : attached_(std::move(attached)) {}
  int GetDeviceStatus() override { return attached_() ? 1 : 0; }

 private:
  std::function<bool()> attached_;
};

// A USB device folder as a desktop with four root hubs lists it: 41
// entries, of which the devices carry id files and their interfaces none;
// the tablet sits behind a hub.
void WriteUsbDeviceFolder(const fs::path& folder) {
  struct Device {
    const char* name;
    const char* vendor;
    const char* product;
    int interfaces;
  };
  static const Device kDevices[] = {
      {"usb1", "1d6b", "0002", 1},  {"usb2", "1d6b", "0003", 1},  {"usb3", "1d6b", "0002", 1},
      {"usb4", "1d6b", "0003", 1},  {"1-1", "05e3", "0610", 1},   {"1-1.1", "046d", "c31c", 3},
      {"1-1.2", "046d", "c077", 1}, {"1-1.4", "2f9e", "5a31", 1}, {"1-2", "046d", "0825", 4},
      {"1-3", "8087", "0029", 3},   {"1-4", "0bda", "0129", 2},   {"2-1", "0781", "5581", 1},
      {"3-1", "05e3", "0608", 1},   {"3-1.3", "0d8c", "0014", 4}, {"4-1", "152d", "0578", 1},
  };
  fs::remove_all(folder);
  for (const Device& device : kDevices) {
    fs::create_directories(folder / device.name);
    std::ofstream(folder / device.name / "idVendor") << device.vendor << '\n';
    std::ofstream(folder / device.name / "idProduct") << device.product << '\n';
    // A root hub's interface is "1-0:1.0"; a device's "1-1.4:1.0".
    const std::string base =
        std::string(device.name).starts_with("usb") ? std::string(device.name + 3) + "-0" : device.name;
    for (int i = 0; i < device.interfaces; ++i) fs::create_directories(folder / (base + ":1." + std::to_string(i)));
  }
}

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

// The mean time of one call of `check` over `calls` calls.
double MicrosecondsPerCall(const std::function<bool()>& check, int calls) {
  int found = 0;
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) found += check() ? 1 : 0;
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
  if (found != calls) std::printf("  the tablet was missed %d times of %d\n", calls - found, calls);
  return us;
}

// One of our servers, with its window.
struct OurServer {
  const char* name;
  std::unique_ptr<StatusWindow> window;
  std::unique_ptr<HttpServer> server;
  std::vector<double> rates;
};

std::vector<double> RatiosOf(const std::vector<double>& ours, const std::vector<double>& theirs) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
  return ratios;
}

int Compare(const fs::path& work, int seconds) {
  ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
  const fs::path usb_devices = work / "usb_devices";
  WriteUsbDeviceFolder(usb_devices);
  const size_t entries = static_cast<size_t>(std::distance(fs::directory_iterator(usb_devices), {}));

  tablet::UsbPresence presence(usb_devices, hid::OpenKernelUevents(), base::SystemClock());
  const std::function<bool()> kept_answer = [&] { return presence.IsAttached(); };
  const std::function<bool()> fresh_walk = [&] {
    tablet::AttachedUsbIds ids;
    return tablet::ScanUsbDevices(usb_devices, &ids);
  };
  OurServer servers[] = {
      {"kept answer", std::make_unique<StatusWindow>(kept_answer), nullptr, {}},
      {"walk per request", std::make_unique<StatusWindow>(fresh_walk), nullptr, {}},
      {"no presence check", std::make_unique<StatusWindow>([] { return true; }), nullptr, {}},
  };
  session::RequestParamStore params;
  HttpServerOptions options;
  options.port = 0;
  std::string body;
  for (OurServer& ours : servers) {
    ours.server = StartHttpServer(*ours.window, params, options);
    const auto sample = ours.server ? Fetch(ours.server->port()) : std::nullopt;
    if (!sample) {
      std::fprintf(stderr, "the HTTP server (%s) does not answer\n", ours.name);
      return 1;
    }
    // Every way of asking gives the same reply: the tablet is found.
    if (!body.empty() && BodyOf(*sample) != body) {
      std::fprintf(stderr, "the %s server replies differently: %s\n", ours.name, BodyOf(*sample).c_str());
      return 1;
    }
    body = BodyOf(*sample);
  }
  const std::chrono::milliseconds round(seconds * 1000 / kRounds);

  std::optional<Nginx> nginx;
  uint16_t nginx_port = 0;
  std::vector<double> nginx_rates;
  if (::access(kNginx, X_OK) != 0) {
    std::printf("nginx: not installed, no comparison\n");
  } else {
    nginx_port = FreeLoopbackPort();
    nginx.emplace(work / "nginx", nginx_port, body);
    if (!nginx->Ready()) {
      std::printf("nginx: did not start, no comparison\n");
      nginx.reset();
    }
  }
  std::string nginx_note;
  if (nginx) {
    const auto reply = Fetch(nginx_port);
    nginx_note = ", nginx's " + std::to_string(reply ? BodyOf(*reply).size() : 0) + " bytes";
  }
  std::printf("%d clients, one connection per request, %d alternating rounds of %d ms per server, reply body %zu "
              "bytes%s; USB device folder of %zu entries\n",
              kClients, kRounds, static_cast<int>(round.count()), body.size(), nginx_note.c_str(), entries);

  // Alternating rounds spread the machine's other load over every server;
  // the spread of the rounds shows how much that load moved the figures.
  // Each round starts with another server, so no server always follows the
  // same one.
  std::vector<std::pair<uint16_t, std::vector<double>*>> contenders;
  for (OurServer& ours : servers) contenders.emplace_back(ours.server->port(), &ours.rates);
  if (nginx) contenders.emplace_back(nginx_port, &nginx_rates);
  for (int r = 0; r < kRounds; ++r) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      const auto& [port, rates] = contenders[(r + k) % contenders.size()];
      rates->push_back(RequestsPerSecond(port, round));
    }
  }

  std::printf("requests/s, min / median / max over %d rounds:\n", kRounds);
  for (const OurServer& ours : servers) {
    std::printf("  QZTabletSign /QZPenSign/QZGetDeviceStatus, %-18s %s\n", (std::string(ours.name) + ":").c_str(),
                FormatSpread(SpreadOf(ours.rates), 0).c_str());
  }
  if (nginx) {
    std::printf("  nginx, 1 worker, static reply of the same size:               %s\n",
                FormatSpread(SpreadOf(nginx_rates), 0).c_str());
  }
  const std::vector<double>& kept = servers[0].rates;
  std::printf("status requests/s, kept answer / no check: %s; walk per request / no check: %s\n",
              FormatSpread(SpreadOf(RatiosOf(kept, servers[2].rates)), 2).c_str(),
              FormatSpread(SpreadOf(RatiosOf(servers[1].rates, servers[2].rates)), 2).c_str());
  const double kept_us = MicrosecondsPerCall(kept_answer, 200000);
  const double walk_us = MicrosecondsPerCall(fresh_walk, 2000);
  const double request_us = 1e6 / SpreadOf(servers[2].rates).median;
  const double walks_per_request = 1e3 / tablet::UsbPresence::kAnswerLifetimeMs * request_us / 1e6;
  const double kept_share = (kept_us + walk_us * walks_per_request) / request_us;
  std::printf("presence check over %zu entries: kept answer %.2f us per call plus a walk a second (%.3f us per "
              "request), fresh walk %.1f us per call; the kept answer is %.1f%% of the %.1f us a status request takes "
              "(goal: at most %.0f%%): %s\n",
              entries, kept_us, walk_us * walks_per_request, walk_us, 100 * kept_share, request_us,
              100 * kKeptAnswerShareGoal, Verdict(kept_share <= kKeptAnswerShareGoal));
  if (nginx) {
    const Spread against_nginx = SpreadOf(RatiosOf(kept, nginx_rates));
    std::printf("QZTabletSign (kept answer) / nginx: %s (goal: median at least %.2f): %s\n",
                FormatSpread(against_nginx, 2).c_str(), kNginxGoal, Verdict(against_nginx.median >= kNginxGoal));
  }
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
