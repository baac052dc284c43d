/*
 * Runs the listening end of a Unix socket and serves one client at a time. Listen prepares the
 * socket, and ServeOne waits for a connection, then alternates in a single thread between
 * answering incoming messages through the simulator and sending queued script reports as they fall
 * due. Waits are kept to 50 ms at most so that the stop flag is noticed soon. The object owns the
 * descriptor and the path, and gives up both when destroyed.
 */
#include "tools/vtablet/pad_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

namespace qz::vtablet {
namespace {

using Clock = std::chrono::steady_clock;

std::string Hex(std::span<const uint8_t> bytes, size_t limit) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  if (bytes.size() > limit) text += " ...";
  return text;
}

}  // namespace

std::unique_ptr<PadServer> PadServer::Listen(const std::string& path, std::string* error) {
  // The socket is bound under a temporary name and renamed once it listens,
  // so a client never finds the path before it can connect.
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, because the zeroed address must keep a final null byte after the
  // copy.
  if (path.empty() || temporary.size() >= sizeof address.sun_path) {
    *error = "socket path is empty or too long";
    return nullptr;
  }
  std::memcpy(address.sun_path, temporary.data(), temporary.size());
  struct stat existing {};
  // lstat does not follow links, so a symbolic link at the path is refused as well. The later
  // rename would replace whatever stood there.
  if (lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
    *error = path + " exists and is not a socket";
    return nullptr;
  }
  // A leftover file under the temporary name would make bind fail.
  unlink(temporary.c_str());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 || listen(fd, 1) < 0 ||
      rename(temporary.c_str(), path.c_str()) < 0) {
    *error = std::string("cannot listen on ") + path + ": " + std::strerror(errno);
    // The message is built before this clean-up, since close and unlink may overwrite errno.
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    return nullptr;
  }
  return std::unique_ptr<PadServer>(new PadServer(fd, path));
}

PadServer::~PadServer() {
  close(fd_);
  unlink(path_.c_str());
}

bool PadServer::ServeOne(PadSimulator& pad, const PlayScript& script, const std::atomic<bool>* stop,
                         const std::function<void(const std::string&)>& note) {
  constexpr int kStopCheckMs = 50;
  auto stopping = [&] { return stop != nullptr && stop->load(); };

  int connection = -1;
  while (connection < 0) {
    if (stopping()) return true;
    pollfd item{fd_, POLLIN, 0};
    int ready = poll(&item, 1, kStopCheckMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0 && ready > 0 && errno != EINTR && errno != EAGAIN) return false;
  }

  // At 200 reports per second this is 5000 microseconds. Rates of zero or less count as 1, which
  // avoids dividing by zero.
  const auto interval = std::chrono::microseconds(1'000'000 / std::max(1, script.reports_per_second));
  std::deque<Bytes> to_play;
  bool played = false;
  Clock::time_point next_report = Clock::now();
  const Clock::time_point uncommanded_start =
      Clock::now() + std::chrono::milliseconds(script.uncommanded_start_delay_ms);
  auto send_report = [&](const Bytes& report) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. On
    // this socket type each send is one whole message.
    return send(connection, report.data(), report.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(report.size());
  };

  bool ok = true;
  while (!stopping()) {
    const bool uncommanded = pad.tablet().model == 4;
    // `played` is never reset within a connection, so entering sign mode again does not repeat the
    // script.
    if (!played && (uncommanded ? Clock::now() >= uncommanded_start : pad.in_sign_mode())) {
      played = true;
      for (Bytes& report : pad.StrokeReports(script.strokes)) to_play.push_back(std::move(report));
      for (tablet::PadKey key : script.keys) {
        for (Bytes& report : pad.KeyReports(key)) to_play.push_back(std::move(report));
      }
      next_report = Clock::now();
    }
    // While an uncommanded start is pending, the shorter wait keeps it from being overshot by
    // much.
    int timeout_ms = played || !uncommanded ? kStopCheckMs : 5;
    if (!to_play.empty()) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_report - Clock::now()).count();
      // An overdue report gives a negative wait, which becomes 0, because poll would take a
      // negative timeout as endless.
      timeout_ms = static_cast<int>(std::clamp<int64_t>(wait, 0, kStopCheckMs));
    }
    pollfd item{connection, POLLIN, 0};
    int ready = poll(&item, 1, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      ok = false;
      break;
    }
    if (ready > 0) {
      uint8_t message[256];
      ssize_t n = recv(connection, message, sizeof message, 0);
      if (n <= 0) break;  // the driver hung up
      // The first byte is the message type and the rest the report. n is at least 1 here, so the
      // length cannot wrap.
      const std::span<const uint8_t> report(message + 1, static_cast<size_t>(n - 1));
      if (note) note(std::string(1, static_cast<char>(message[0])) + " " + Hex(report, 16));
      for (const Bytes& answer : pad.Answer(static_cast<char>(message[0]), report)) {
        if (!send_report(answer)) break;
      }
    }
    // The due time advances by the interval, not from the current time, so delays do not lower the
    // average rate. With a 5 ms interval, a loop arriving 12 ms late sends the three reports due
    // at 0, 5 and 10 ms together.
    while (!to_play.empty() && Clock::now() >= next_report) {
      if (!send_report(to_play.front())) break;
      to_play.pop_front();
      next_report += interval;
    }
  }
  close(connection);
  return ok;
}

}  // namespace qz::vtablet
