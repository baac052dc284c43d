#include "signing/http/http_server.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <climits>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/trace.h"
#include "platform/open_file_limit.h"
#include "signing/http/beast_request.h"
#include "signing/http/connection_deadlines.h"
#include "signing/http/json_reply.h"
#include "signing/http/pen_sign_handler.h"

namespace qz::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::chrono::milliseconds kDrainTime{500};
constexpr std::chrono::milliseconds kAcceptRetryDelay{10};
constexpr size_t kAcceptBatch = 16;
// The most of a body read from one connection in one turn of the event loop:
// a big body, however fast its client sends it, lets the other connections
// be served between its pieces.
constexpr size_t kBodyBytesPerTurn = 256 * 1024;
constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";
// A reply that passed nothing on over this many of its deadlines in a row is
// cut, whatever its pace.
constexpr int kStalledDeadlines = 3;

// The deadlines a connection can have, as indexes into ConnectionDeadlines.
// The head has a shorter one of its own, so that clients which trickle their
// heads hold their descriptors briefly. A reply's deadline is moved on
// whenever the kernel has passed on more of the reply since it was set, so
// a slow reader gets all of it however long the socket's queue takes to
// drain, and one that stops reading is closed.
enum DeadlineKind : size_t { kHeadDeadline, kRequestDeadline, kReplyDeadline, kDrainDeadline };

// A parse failure answers with the 400 reply; a connection that closes before
// sending anything, or fails underneath, just closes.
bool IsMalformedRequest(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream;
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(session::SessionOperations& window, session::RequestParamStore& params, const HttpServerOptions& options)
      : window_(window),
        params_(params),
        options_(options),
        io_(1),
        acceptor_(io_),
        accept_retry_(io_),
        deadlines_(io_, {options.head_timeout, options.request_timeout, options.reply_timeout, kDrainTime}),
        pace_(options.sender_grace, options.slowest_sender) {}

  // Binds and serves; returns 1 when the listener cannot be bound.
  int HttpServerThread(std::promise<uint16_t>& bound) {
    error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options_.port);
    // Opened with close-on-exec, as every other descriptor of the program:
    // a program it starts must not keep the port after it ends.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (listener < 0) {
      ec = error_code(errno, boost::system::system_category());
    } else if (acceptor_.assign(endpoint.protocol(), listener, ec); ec) {
      ::close(listener);
    }
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    if (ec) {
      bound.set_value(0);
      return 1;
    }
    bound.set_value(acceptor_.local_endpoint().port());
    Accept();
    RunUntilStopped();
    return 0;
  }

  void Start(std::promise<uint16_t>& bound) {
    thread_ = std::thread([this, &bound] { HttpServerThread(bound); });
  }

  void Stop() {
    asio::post(io_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      io_.stop();
    });
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return port_; }
  void set_port(uint16_t port) { port_ = port; }

  // Handles a request. `signature` tells whether the reply hands over the
  // confirmed signature; should it not reach the client, GiveBack(`made_at`)
  // returns the confirmation.
  std::string Handle(const HttpRequest& request, bool& signature, uint64_t& made_at) {
    const std::string_view command = PenSignCommand(request.uri_path);
    const bool get_sign = command == "/QZGetSign";
    if (!get_sign && command != "/QZGetDeviceStatus") ++commands_;
    const bool waiting = get_sign && window_.IsSignConfirmed();
    std::string reply = HandleHttpEvent(request, window_, params_, options_.origins);
    signature = waiting && !window_.IsSignConfirmed();
    made_at = commands_;
    return reply;
  }

  // Gives a signature's confirmation back, unless a command that may have
  // changed the session or the ink (anything but a status request or a
  // fetch) ran after the reply was made.
  void GiveBack(uint64_t made_at) {
    if (made_at != commands_) return;
    window_.RestoreSignConfirmation();
    base::Trace("signature reply cut off: its confirmation given back");
  }

  const HttpServerOptions& options() const { return options_; }

  // Whether a reply of which `passed` bytes went on over `deadlines` of its
  // deadlines kept, on average, at least the slowest reader's pace.
  bool KeptPace(size_t passed, int deadlines) const {
    const double seconds = std::chrono::duration<double>(options_.reply_timeout).count() * deadlines;
    return static_cast<double>(passed) >= static_cast<double>(options_.slowest_reader) * seconds;
  }
  ConnectionDeadlines& deadlines() { return deadlines_; }
  PaceOrder& pace() { return pace_; }
  asio::io_context& io() { return io_; }

  bool PassEarliestReplyDeadline() {
    std::promise<bool> passed;
    std::future<bool> result = passed.get_future();
    asio::post(io_, [this, &passed] { passed.set_value(deadlines_.PassEarliest(kReplyDeadline)); });
    return result.get();
  }

 private:
  void Accept();

  // The exception boundary of request handling: a handler that throws (out of
  // memory, say) loses its connection, which closes as its last owner goes,
  // and the loop runs on.
  void RunUntilStopped() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        base::TraceF("request dropped: %s\n", e.what());
      }
    }
  }

  session::SessionOperations& window_;
  session::RequestParamStore& params_;
  const HttpServerOptions options_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  ConnectionDeadlines deadlines_;
  PaceOrder pace_;
  uint64_t commands_ = 0;  // commands run that may change the session
  std::thread thread_;
  uint16_t port_ = 0;
};

namespace {

// An accepted socket read with plain non-blocking calls (a synchronous stream
// for Beast's parser). A read that would block fails with would_block.
class NonBlockingSocket {
 public:
  explicit NonBlockingSocket(int fd) : fd_(fd) {}

  template <typename MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    const asio::mutable_buffer buffer = *asio::buffer_sequence_begin(buffers);
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n > 0) {
        ec = {};
        received_ += static_cast<size_t>(n);
        return static_cast<size_t>(n);
      }
      if (n == 0) {
        ec = asio::error::eof;
      } else if (errno == EINTR) {
        continue;
      } else {
        ec = error_code(errno, boost::system::system_category());
      }
      return 0;
    }
  }

  template <typename MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // How many bytes arrived.
  size_t bytes_received() const { return received_; }

 private:
  int fd_;
  size_t received_ = 0;
};

// Whether a connection waits on `listener`: accept fails for want of a
// descriptor whether one waits or not.
bool ConnectionWaits(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  return ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
}

// The number the next descriptor opened would get.
int LowestFreeDescriptor(int open_fd) {
  const int probe = ::fcntl(open_fd, F_DUPFD_CLOEXEC, 0);
  if (probe < 0) return INT_MAX;
  ::close(probe);
  return probe;
}

bool WouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// One accepted connection: read one request, answer it, close; a client that
// sent more than its request is drained first. While the request has
// arrived whole and the reply fits the socket's send buffer, the connection
// is served with plain calls on its descriptor and never enters the event
// loop, nor takes a deadline; whatever would wait goes to an Asio socket.
// While it waits for its request it stands in the server's pace order.
class Connection final : public std::enable_shared_from_this<Connection>, public Deadline, public RequestReader {
 public:
  // Takes `fd`, a connected non-blocking socket, accepted now.
  Connection(int fd, HttpServer::Impl& server)
      : fd_(fd), socket_(server.io()), server_(server), accepted_(PaceOrder::Clock::now()) {}

  ~Connection() {
    if (!socket_.is_open() && fd_ >= 0) ::close(fd_);
  }

  void Start() {
    parser_.emplace();
    ApplyRequestLimits(*parser_);
    ReadHead();
  }

 private:
  enum class Phase { kRequest, kReply, kDelivery, kDrain };

  // A reply whose bytes the kernel has passed on since the last look gets
  // another deadline, and so does one whose client, though it took nothing
  // since, has kept the slowest reader's pace since the reply began: a client
  // that limits its rate reads ahead and then pauses, longer than a deadline
  // when it read far ahead. Such a pause lasts kStalledDeadlines - 1 deadlines
  // at most: a client whose buffers are full and that reads nothing holds the
  // reply (a signature) however fast it read before. One handed over whole to
  // a client that has it all is done.
  void OnDeadlinePassed() override {
    if (phase_ == Phase::kReply || phase_ == Phase::kDelivery) {
      const size_t passed = PassedOn();
      if (phase_ == Phase::kDelivery && passed == reply_.size()) return Close();
      ++reply_deadlines_;
      stalled_deadlines_ = passed > passed_at_deadline_ ? 0 : stalled_deadlines_ + 1;
      if (stalled_deadlines_ == 0 ||
          (stalled_deadlines_ < kStalledDeadlines && server_.KeptPace(passed, reply_deadlines_))) {
        return SetReplyDeadline(passed);
      }
    }
    Close();
  }

  void OnEvicted() override { Close(); }

  // Hands the descriptor to the event loop, once; false (connection closed)
  // when it cannot be registered.
  bool Attach() {
    if (socket_.is_open()) return true;
    error_code ec;
    socket_.assign(tcp::v4(), fd_, ec);
    if (ec) {
      Close();
      return false;
    }
    return true;
  }

  void ReadHead() {
    error_code ec;
    NonBlockingSocket now(fd_);
    bhttp::read_header(now, buffer_, *parser_, ec);
    if (WouldBlock(ec)) return WaitForBytes(kHeadDeadline, &Connection::ReadHead);
    OnHead(ec);
  }

  // Reads what has come of the body, kBodyBytesPerTurn at most, and waits
  // for a later turn of the event loop for the rest.
  void ReadBody() {
    error_code ec;
    NonBlockingSocket now(fd_);
    parser_->eager(true);
    while (!parser_->is_done() && now.bytes_received() < kBodyBytesPerTurn) {
      bhttp::read_some(now, buffer_, *parser_, ec);
      if (ec) break;
    }
    body_received_ += now.bytes_received();
    if (WouldBlock(ec) || (!ec && !parser_->is_done())) {
      return WaitForBytes(kRequestDeadline, &Connection::ReadBody);
    }
    OnBody(ec);
  }

  // Waits in the event loop for the client's next bytes, then goes on with
  // `next`. The first wait sets the deadline `which`; the connection takes
  // its place in the pace order by the body it has received so far.
  void WaitForBytes(size_t which, void (Connection::*next)()) {
    if (!socket_.is_open()) {
      if (!Attach()) return;
      server_.deadlines().Set(*this, which);
    }
    server_.pace().Update(*this, accepted_, body_received_);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), next](error_code ec) {
      if (ec) return self->Close();
      ((*self).*next)();
    });
  }

  void OnHead(const error_code& ec) {
    if (ec) return OnReadError(ec);
    body_received_ = buffer_.size();  // what came after the head
    if (!HeadAllowed(HeadOf(*parser_), server_.options().origins)) return Refuse();
    if (socket_.is_open()) server_.deadlines().Set(*this, kRequestDeadline);
    if (!FramingIsUnambiguous(*parser_)) return Reply(BadRequestReply());
    const auto expect = parser_->get().find(bhttp::field::expect);
    if (expect != parser_->get().end() && beast::iequals(expect->value(), "100-continue") && !parser_->is_done()) {
      if (!Attach()) return;
      server_.deadlines().Set(*this, kRequestDeadline);
      server_.pace().Update(*this, accepted_, body_received_);
      asio::async_write(socket_, asio::buffer(kContinueReply), [self = shared_from_this()](error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void OnBody(const error_code& ec) {
    if (ec) return OnReadError(ec);
    LeavePaceOrder();
    std::string reply;
    bool signature = false;
    try {
      reply = server_.Handle(ToHttpRequest(*parser_), signature, made_at_);
    } catch (const std::exception& e) {
      base::TraceF("request failed: %s\n", e.what());
      reply = BadRequestReply();
    }
    Reply(std::move(reply), signature);
  }

  // A request that its head refuses (another host, an origin the allow-list
  // does not name) gets the 400 reply, sent as it is, and the connection
  // closes at once, its body unread: nothing of it would be used.
  void Refuse() {
    base::Trace("request refused by its head (host or origin): 400, its body unread");
    const std::string reply = BadRequestReply();
    (void)!::send(fd_, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    Close();
  }

  void OnReadError(const error_code& ec) {
    if (IsMalformedRequest(ec)) return Reply(BadRequestReply());
    Close();
  }

  // MSG_MORE holds back the reply's last partial segment until the close
  // (or the shutdown before a drain), which sends it together with the FIN:
  // one segment and one wake-up of the client instead of two.
  void Reply(std::string reply, bool signature = false) {
    LeavePaceOrder();
    phase_ = Phase::kReply;
    reply_ = std::move(reply);
    written_ = 0;
    reply_deadlines_ = 0;
    stalled_deadlines_ = 0;
    signature_ = signature;
    if (!socket_.is_open()) {
      while (written_ < reply_.size()) {
        const ssize_t n =
            ::send(fd_, reply_.data() + written_, reply_.size() - written_, MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          written_ += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          break;
        } else {
          return Close();
        }
      }
      if (written_ == reply_.size()) return Finish();
      if (!Attach()) return;
    }
    SetReplyDeadline(PassedOn());
    WriteReply();
  }

  void WriteReply() {
    socket_.async_send(asio::buffer(reply_) + written_, MSG_MORE, [self = shared_from_this()](error_code ec, size_t n) {
      if (ec) return self->Close();
      self->written_ += n;
      if (self->written_ < self->reply_.size()) return self->WriteReply();
      self->Finish();
    });
  }

  void SetReplyDeadline(size_t passed) {
    passed_at_deadline_ = passed;
    server_.deadlines().Set(*this, kReplyDeadline);
  }

  // How much of the reply the kernel has passed on to the client: what was
  // written less what its queue still holds (the FIN after a shutdown takes
  // a place in the queue of its own).
  size_t PassedOn() const {
    int queued = 0;
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    size_t held = static_cast<size_t>(queued);
    if (shut_down_ && held > 0) --held;
    return written_ - std::min(held, written_);
  }

  // A client that sent its request and nothing more has no input left
  // unread, and the connection closes at once. Anything more (a body the
  // reply did not wait for, a second request) is drained first. A signature
  // that the kernel still holds part of is seen through to the client.
  void Finish() {
    if (signature_ && PassedOn() < reply_.size()) return Deliver();
    if (parser_ && parser_->is_done() && buffer_.size() == 0) {
      const ssize_t n = ::recv(fd_, drain_.data(), drain_.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return Close();
    }
    ShutdownAndDrain();
  }

  // The connection stays open while the reply moves on, so that the
  // confirmation can be given back should the client stop before the end; a
  // client that closes once it has the reply ends it at once.
  void Deliver() {
    if (!Attach()) return;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    shut_down_ = true;
    phase_ = Phase::kDelivery;
    SetReplyDeadline(PassedOn());
    Drain();
  }

  // Closing with unread input would make the kernel reset the connection and
  // the client could lose the reply; so read until the client closes, briefly.
  void ShutdownAndDrain() {
    if (!Attach()) return;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    shut_down_ = true;
    phase_ = Phase::kDrain;
    server_.deadlines().Set(*this, kDrainDeadline);
    Drain();
  }

  // A client that shuts its side down while a signature is still on its way
  // is left to read it; the reply's deadline watches it.
  void Drain() {
    socket_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](error_code ec, size_t) {
      if (ec == asio::error::eof && self->phase_ == Phase::kDelivery && self->PassedOn() < self->reply_.size()) return;
      if (ec) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    Clear();
    LeavePaceOrder();
    if (signature_) {
      signature_ = false;
      if (PassedOn() < reply_.size()) server_.GiveBack(made_at_);
    }
    if (socket_.is_open()) {
      error_code ignored;
      socket_.close(ignored);
    } else if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }

  int fd_;
  tcp::socket socket_;  // open once the descriptor is handed to the event loop
  HttpServer::Impl& server_;
  const PaceOrder::Clock::time_point accepted_;
  // Bytes of the body received so far; the head earns no pace, a client sends
  // it in one piece.
  size_t body_received_ = 0;
  // Whatever the parser must see whole (the head, a chunk header, the
  // trailer) has to fit into this buffer; body bytes pass through it.
  beast::flat_buffer buffer_{kRequestHeadLimit};
  std::optional<BeastRequestParser> parser_;
  Phase phase_ = Phase::kRequest;
  std::string reply_;
  size_t written_ = 0;
  size_t passed_at_deadline_ = 0;
  int reply_deadlines_ = 0;    // deadlines the reply has passed
  int stalled_deadlines_ = 0;  // of them, the last ones in a row that passed nothing on
  bool shut_down_ = false;
  bool signature_ = false;  // the reply hands over the confirmed signature
  uint64_t made_at_ = 0;
  std::array<char, 4096> drain_;
};

}  // namespace

// Connections are accepted with accept4 straight into non-blocking
// descriptors, as many as wait at each wake-up of the listener. The listener
// is armed again before they are served, so that a connection that fails to
// start (out of memory, say) leaves the listener serving. Connections keep
// off the last descriptors below the limit, which are the sessions' (the pad,
// the logs, pictures): a connection that would take one of those, or finds no
// descriptor at all, takes the place of the connection reading its request
// (head or body) that fell behind the slowest sender's pace first (PaceOrder).
// One that keeps that pace on average since its accept, or that is past its
// request (its command running or its reply being written), is never closed
// for this; when every one is, the new connection waits in the backlog until
// one falls behind or is gone.
void HttpServer::Impl::Accept() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    // Descriptors accepted and not yet handed to a connection are closed
    // should one of the connections before them throw.
    struct Batch {
      std::array<int, kAcceptBatch> fds;
      size_t count = 0;
      size_t started = 0;
      ~Batch() {
        for (size_t i = started; i < count; ++i) ::close(fds[i]);
      }
    } batch;
    const int limit = platform::OpenFileLimit();
    const int full_at = limit - options_.descriptor_reserve;
    bool wait_for_room = false;
    while (!ec && batch.count < kAcceptBatch) {
      if (limit > 0 && LowestFreeDescriptor(acceptor_.native_handle()) >= full_at) {
        // The connections accepted before are started first, so that they
        // too may give way; the listener wakes again at once.
        if (batch.count > 0) break;
        if (!pace_.EvictSlowest(PaceOrder::Clock::now())) {
          wait_for_room = true;
          break;
        }
      }
      const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        batch.fds[batch.count++] = fd;
        continue;
      }
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      if (error == EMFILE || error == ENFILE) {
        if (!ConnectionWaits(acceptor_.native_handle())) break;
        if (pace_.EvictSlowest(PaceOrder::Clock::now())) continue;
      }
      if (error != EINTR && error != ECONNABORTED) ec = error_code(error, boost::system::system_category());
    }
    if (ec || wait_for_room) {
      // Out of descriptors, or every connection keeping its pace: try again
      // shortly instead of spinning; the new connection waits in the backlog.
      if (wait_for_room) base::Trace("out of descriptors: a new connection waits");
      accept_retry_.expires_after(kAcceptRetryDelay);
      accept_retry_.async_wait([this](error_code wait_ec) {
        if (!wait_ec) Accept();
      });
    } else {
      Accept();
    }
    while (batch.started < batch.count) {
      const int fd = batch.fds[batch.started];
      auto connection = std::make_shared<Connection>(fd, *this);
      ++batch.started;
      connection->Start();
    }
  });
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  impl_->Stop();
}

uint16_t HttpServer::port() const {
  return impl_->port();
}

bool HttpServer::PassEarliestReplyDeadline() {
  return impl_->PassEarliestReplyDeadline();
}

std::unique_ptr<HttpServer> StartHttpServer(session::SessionOperations& window, session::RequestParamStore& params,
                                            const HttpServerOptions& options) {
  auto impl = std::make_unique<HttpServer::Impl>(window, params, options);
  std::promise<uint16_t> bound;
  impl->Start(bound);
  const uint16_t port = bound.get_future().get();
  if (port == 0) {
    impl->Stop();
    return nullptr;
  }
  impl->set_port(port);
  return std::make_unique<HttpServer>(std::move(impl));
}

}  // namespace qz::http
