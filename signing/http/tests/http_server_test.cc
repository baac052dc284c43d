#include "signing/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "signing/http/tests/fake_window.h"
#include "signing/http/tests/raw_client.h"
#include "signing/http/tests/reply_bytes.h"
#include "testing/scoped_env.h"

namespace qz::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string kStatusOk = Ok(Json("0", "QZGetDeviceStatus successfully"));

std::string GetRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:29999\r\n\r\n";
}

std::string PostRequest(const std::string& target, const std::string& content_type, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The descriptor listening on `port`, or -1.
int ListenerOn(uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) == 0 &&
        listening) {
      return fd;
    }
  }
  return -1;
}

// A server in a child process whose descriptor limit leaves room for a few
// descriptors and no more; the test process is its client. Its deadlines are
// a minute, far beyond any wait of the test; a connection reading its request
// may give way past `grace` unless it averaged `slowest_sender` bytes a second.
class ServerShortOfDescriptors {
 public:
  ServerShortOfDescriptors(session::SessionOperations& window, session::RequestParamStore& params, int room,
                           int reserve, std::chrono::milliseconds grace, size_t slowest_sender) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      HttpServerOptions options;
      options.port = 0;
      options.head_timeout = options.request_timeout = options.reply_timeout = 60s;
      options.descriptor_reserve = reserve;
      options.sender_grace = grace;
      options.slowest_sender = slowest_sender;
      const auto server = StartHttpServer(window, params, options);
      uint16_t port = 0;
      // A first request opens what the server keeps open (its log).
      if (server && !Exchange(server->port(), GetRequest("/QZPenSign/QZGetDeviceStatus")).empty() && LeaveRoomFor(room))
        port = server->port();
      if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(2);
      char ignored;
      while (::read(release[0], &ignored, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    if (pid_ < 0 || ::read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(ready[0]);
  }
  ~ServerShortOfDescriptors() {
    if (release_fd_ >= 0) ::close(release_fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ServerShortOfDescriptors(const ServerShortOfDescriptors&) = delete;
  ServerShortOfDescriptors& operator=(const ServerShortOfDescriptors&) = delete;

  // 0 when the server did not start.
  uint16_t port() const { return port_; }

 private:
  // Fills the holes in the descriptor table and lowers the soft limit, so
  // that exactly `room` more descriptors can be opened, one after another.
  static bool LeaveRoomFor(int room) {
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd) highest = ::fcntl(fd, F_GETFD) == -1 ? highest : fd;
    for (int fd = 0; fd < highest; ++fd) {
      if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDONLY) != fd) return false;
    }
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0) return false;
    descriptors.rlim_cur = static_cast<rlim_t>(highest + 1 + room);
    return ::setrlimit(RLIMIT_NOFILE, &descriptors) == 0;
  }

  pid_t pid_ = -1;
  int release_fd_ = -1;
  uint16_t port_ = 0;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    window_.Release();
    server_.reset();
  }

  // `slowest_reader`: the pace (bytes a second) that keeps a pausing reader's
  // reply; 0 keeps the server's own.
  void Start(std::chrono::milliseconds timeout = 10s, std::chrono::milliseconds head_timeout = 3s,
             size_t slowest_reader = 0) {
    HttpServerOptions options;
    options.port = 0;
    options.head_timeout = head_timeout;
    options.request_timeout = timeout;
    options.reply_timeout = timeout;
    if (slowest_reader != 0) options.slowest_reader = slowest_reader;
    options.origins = origins_;
    server_ = StartHttpServer(window_, store_, options);
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(server_->port(), 0);
  }
  uint16_t port() const { return server_->port(); }

  // The server still answers a plain request.
  void ExpectServing() { EXPECT_EQ(Exchange(port(), GetRequest("/QZPenSign/QZGetDeviceStatus")), kStatusOk); }

  // Sends a signature request and waits until the server has begun the reply
  // and, as the status request behind it shows, set the reply's deadline;
  // `got` is the reply's first byte.
  void RequestSignatureAndWaitForTheReply(RawClient& client, std::string& got) {
    ASSERT_TRUE(client.Send(GetRequest("/QZPenSign/QZGetSign")));
    got = client.ReadExactly(1);
    ASSERT_EQ(got.size(), 1u);
    ExpectServing();
  }

  // Reads the rest of a reply of `size` bytes; a deadline then finds it
  // handed over whole and the server closes.
  void ReadTheRest(RawClient& client, size_t size, std::string& got, int& error) {
    got += client.ReadExactly(size - std::min(size, got.size()));
    server_->PassEarliestReplyDeadline();
    got += client.ReadToEnd(&error);
  }

  size_t CallCount(const std::string& call) const {
    size_t n = 0;
    for (const auto& c : window_.calls()) n += c == call;
    return n;
  }

  qz::testing::TempStateHome state_home_;
  session::RequestParamStore store_;
  FakeWindow window_{store_};
  OriginPolicy origins_;  // the allow-list Start gives the server
  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, AnswersEachCodeOnTheWireByteForByte) {
  using A = FakeWindow::Answers;
  using Setup = void (*)(A&);
  const struct {
    Setup setup;
    std::string request;
    std::string reply;
  } cases[] = {
      {[](A& a) { a.init_result = 0; }, GetRequest("/QZPenSign/QZInitialize?width=700"),
       Ok(Json("0", "QZInitialize successfully"))},
      {[](A& a) { a.init_result = -1; }, GetRequest("/QZPenSign/QZInitialize"), Ok(Json("-1", "Device Not Found"))},
      {[](A& a) { a.init_result = -3; }, GetRequest("/QZPenSign/QZInitialize"), Ok(Json("-3", "Device Init Error"))},
      {[](A& a) { a.init_result = -13; }, GetRequest("/QZPenSign/QZInitialize"), Ok(Json("-13", "Restart Open Error"))},
      {[](A& a) { a.init_result = -14; }, GetRequest("/QZPenSign/QZInitialize?fingerFap=5"), kBadRequest},
      {[](A&) {}, GetRequest("/QZPenSign/QZFinalize"), Ok(Json("0", "QZFinalize successfully"))},
      {[](A&) {}, GetRequest("/QZPenSign/QZClearPenSign"), Ok(Json("0", "QZClearPenSign successfully"))},
      {[](A& a) { a.device_status = 0; }, GetRequest("/QZPenSign/QZGetDeviceStatus"),
       Ok(Json("-1", "Device Not Found"))},
      {[](A&) {}, GetRequest("/QZPenSign/QZGetDeviceStatus?callback=cb"),
       Ok("cb(" + Json("0", "QZGetDeviceStatus successfully") + ")")},
      {[](A& a) { a.shown = true; }, GetRequest("/QZPenSign/QZGetSign"), Ok(Json("-10", "no Sign"))},
      {[](A&) {}, GetRequest("/QZPenSign/QZGetSign"), Ok(Json("-15", "no Windows"))},
      {[](A& a) {
         a.confirmed = true;
         a.image_url = "data:image/gif;base64,R0lG";
       },
       GetRequest("/QZPenSign/QZGetSign?recognizeFlag=7"),
       Ok(R"({"msgID":"-17","message":"data:image/gif;base64,R0lG","recognized":"recognizeflag error"})")},
      {[](A& a) {
         a.confirmed = true;
         a.image_url = "I";
         a.sign_data = "U0Q=";
       },
       PostRequest("/QZPenSign/QZGetSign", "application/json", R"({"signMode":"1"})"),
       Ok(R"({"msgID":"0","message":"I","sourceData":"U0Q="})")},
      {[](A& a) { a.confirmed = true; }, GetRequest("/QZPenSign/QZGetSign?signMode=2"), kBadRequest},
      {[](A&) {}, GetRequest("/QZPenSign/QZGetSign/"), Ok(Json("-14", "URL Error"))},
      {[](A&) {}, "GET /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nHost: evil.example:29999\r\n\r\n", kBadRequest},
      {[](A&) {}, "OPTIONS /QZPenSign/QZInitialize HTTP/1.1\r\nHost: localhost:29999\r\n\r\n", Ok("")},
      {[](A&) {}, "GET /QZPenSign/QZGetDeviceStatus HTTP/1.0\r\n\r\n", kStatusOk},
      {[](A& a) { a.confirmed = true; }, "HEAD /QZPenSign/QZGetSign HTTP/1.1\r\nHost: localhost\r\n\r\n", kBadRequest},
      {[](A&) {}, "NONSENSE\r\n\r\n", kBadRequest},
  };
  Start();
  for (const auto& c : cases) {
    A answers;
    c.setup(answers);
    window_.Set(answers);
    int error = -1;
    EXPECT_EQ(Exchange(port(), c.request, &error), c.reply) << c.request;
    EXPECT_EQ(error, 0) << c.request;  // an orderly close, never a reset
  }
}

TEST_F(HttpServerTest, HeaderNamesKeepTheirCaseForTheContentTypeRule) {
  Start();
  EXPECT_EQ(Exchange(port(),
                     "POST /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\ncontent-type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\nwidth=701"),
            kStatusOk);
  EXPECT_EQ(store_.Snapshot().width, 500u);
  EXPECT_EQ(
      Exchange(port(), PostRequest("/QZPenSign/QZGetDeviceStatus", "application/x-www-form-urlencoded", "width=702")),
      kStatusOk);
  EXPECT_EQ(store_.Snapshot().width, 702u);
}

TEST_F(HttpServerTest, AnswersExpectContinueAndChunkedBodies) {
  Start();
  RawClient client(port());
  ASSERT_TRUE(
      client.Send("POST /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                  "application/x-www-form-urlencoded\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n"));
  const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(client.ReadExactly(continue_line.size()), continue_line);
  ASSERT_TRUE(client.Send("width=703"));
  EXPECT_EQ(client.ReadToEnd(), kStatusOk);
  EXPECT_EQ(store_.Snapshot().width, 703u);

  EXPECT_EQ(Exchange(port(),
                     "POST /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "6\r\nheight\r\n4\r\n=351\r\n0\r\n\r\n"),
            kStatusOk);
  EXPECT_EQ(store_.Snapshot().height, 351u);
}

TEST_F(HttpServerTest, AmbiguousOrOversizedRequestsGetTheBadRequestReply) {
  Start();
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string requests[] = {
      "POST /QZPenSign/QZInitialize HTTP/1.1\r\n" + form + "Content-Length: -5\r\n\r\nwidth",
      "POST /QZPenSign/QZInitialize HTTP/1.1\r\n" + form + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nwidth",
      "POST /QZPenSign/QZInitialize HTTP/1.1\r\n" + form + "Content-Length: 5, 5\r\n\r\nwidth",
      "POST /QZPenSign/QZInitialize HTTP/1.1\r\n" + form + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nwidth=",
      "POST /QZPenSign/QZInitialize HTTP/1.1\r\n" + form +
          "Content-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "POST /QZPenSign/QZInitialize HTTP/1.1\r\n" + form +
          "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
      "POST /QZPenSign/QZInitialize HTTP/1.1\r\n" + form + "Transfer-Encoding: gzip\r\n\r\nwidth=9",
      "POST /QZPenSign/QZInitialize HTTP/1.1\r\n" + form + "Content-Length: 40000000\r\n\r\nwidth=9",
      "GET /QZPenSign/QZInitialize HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'x') + "\r\n\r\n",
      "GET /QZPenSign/QZInitialize HTTP/1.1\r\nBroken header line\r\n\r\n",
      "GET /QZPenSign/QZInitialize HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n",
  };
  for (const auto& request : requests) {
    EXPECT_EQ(Exchange(port(), request), kBadRequest) << request.substr(0, 200);
    ExpectServing();
  }
  EXPECT_EQ(CallCount("InitializeSignSession"), 0u);
}

// A chunked request's trailer counts against the head limit, like the head:
// one field too long for the parser's field table, or many fields beyond the
// limit, get the 400 reply and the server serves on.
TEST_F(HttpServerTest, TrailersAreBoundedByTheHeadLimit) {
  Start();
  const std::string chunked =
      "POST /QZPenSign/QZInitialize HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n9\r\nwidth=701\r\n0\r\n";
  std::string many_fields;
  while (many_fields.size() <= kRequestHeadLimit) many_fields += "X-Trail: " + std::string(1000, 't') + "\r\n";
  const std::string trailers[] = {
      "X-Long: " + std::string(65534, 'v') + "\r\n",
      std::string(65534, 'n') + ": v\r\n",
      many_fields,
  };
  for (const auto& trailer : trailers) {
    EXPECT_EQ(Exchange(port(), chunked + trailer + "\r\n"), kBadRequest) << trailer.size();
    ExpectServing();
  }
  EXPECT_EQ(CallCount("InitializeSignSession"), 0u);
  EXPECT_EQ(Exchange(port(), chunked + "X-Short: v\r\n\r\n"), Ok(Json("0", "QZInitialize successfully")));
  EXPECT_EQ(window_.params_at_initialize().width, 701u);
}

TEST_F(HttpServerTest, ARequestThatRunsOutOfMemoryGetsTheBadRequestReply) {
  Start();
  FakeWindow::Answers answers;
  answers.out_of_memory = true;
  window_.Set(answers);
  EXPECT_EQ(Exchange(port(), GetRequest("/QZPenSign/QZGetDeviceStatus")), kBadRequest);
  window_.Set({});
  ExpectServing();
}

TEST_F(HttpServerTest, IdleConnectionsDoNotDelayOthersAndTimeOut) {
  Start(1500ms);
  RawClient idle(port());
  RawClient half(port());
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(half.Send("GET /QZPenSign/QZInitialize HTTP/1.1\r\nHo"));
  for (int i = 0; i < 3; ++i) ExpectServing();

  int error = -1;
  EXPECT_EQ(idle.ReadToEnd(&error), "");
  EXPECT_EQ(error, 0);  // closed by the server, well before the client's own time-out
  EXPECT_EQ(half.ReadToEnd(&error), "");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(CallCount("InitializeSignSession"), 0u);
  ExpectServing();
}

// A head that trickles in loses its connection at the head's deadline, long
// before the request's; a body may take longer.
TEST_F(HttpServerTest, AHeadHasItsOwnShorterDeadline) {
  Start(60s, 300ms);
  RawClient slow_head(port(), /*read_timeout_s=*/5);
  ASSERT_TRUE(slow_head.Send("GET /QZPenSign/QZInitialize HTTP/1.1\r\nHost: localhost\r\n"));
  RawClient slow_body(port(), /*read_timeout_s=*/5);
  ASSERT_TRUE(
      slow_body.Send("POST /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: 9\r\n\r\nwidth"));
  int error = -1;
  EXPECT_EQ(slow_head.ReadToEnd(&error), "");
  EXPECT_EQ(error, 0);  // closed by the server, not the client's time-out
  ASSERT_TRUE(slow_body.Send("=704"));
  EXPECT_EQ(slow_body.ReadToEnd(), kStatusOk);
  EXPECT_EQ(store_.Snapshot().width, 704u);
  EXPECT_EQ(CallCount("InitializeSignSession"), 0u);
}

// At the reserve, the connection reading its request that fell behind the
// slowest sender's pace first makes room for a new one at once: here one that
// has sent no body, though its last byte came after the last of an upload that
// pauses, which connected first and is ahead of the pace; a reply being
// written keeps its place too.
TEST_F(HttpServerTest, AtTheReserveTheConnectionBehindItsPaceGivesWay) {
  FakeWindow::Answers answers;
  answers.confirmed = true;
  answers.image_url = "data:image/bmp;base64," + std::string(8 * 1024 * 1024, 'Q');  // beyond the socket buffers
  window_.Set(answers);
  const std::string whole_reply = Ok(Json("0", answers.image_url));
  constexpr int kReserve = 3;
  // 64 bytes a second from the accept on: the upload's 8 KiB keep it ahead
  // for two minutes.
  ServerShortOfDescriptors server(window_, store_, /*room=*/kReserve + 3, kReserve, /*grace=*/0ms,
                                  /*slowest_sender=*/64);
  const uint16_t port = server.port();
  ASSERT_NE(port, 0);

  RawClient replying(port, /*read_timeout_s=*/30, /*receive_buffer=*/64 * 1024);
  ASSERT_TRUE(replying.Send(GetRequest("/QZPenSign/QZGetSign")));
  std::string reply = replying.ReadExactly(1024);  // the reply has begun, and is not read on yet
  ASSERT_EQ(reply.size(), 1024u);
  RawClient uploading(port, /*read_timeout_s=*/30);
  RawClient trickling(port, /*read_timeout_s=*/30);
  ASSERT_TRUE(trickling.Send("G"));
  // The head and 8 KiB of the body in one piece; the server has both once it
  // asks for the rest.
  const std::string body = "width=704&pad=" + std::string(16 * 1024, 'Q');
  ASSERT_TRUE(
      uploading.Send("POST /QZPenSign/QZGetDeviceStatus HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Expect: 100-continue\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 8 * 1024)));
  const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
  ASSERT_EQ(uploading.ReadExactly(continue_line.size()), continue_line);
  ASSERT_TRUE(trickling.Send("E"));  // later than the upload's last byte

  EXPECT_EQ(Exchange(port, GetRequest("/QZPenSign/QZGetDeviceStatus")), kStatusOk);
  int error = -1;
  EXPECT_EQ(trickling.ReadToEnd(&error), "");
  EXPECT_EQ(error, 0);  // closed by the server, not the client's time-out
  ASSERT_TRUE(uploading.Send(body.substr(8 * 1024)));
  EXPECT_EQ(uploading.ReadToEnd(), kStatusOk);
  reply += replying.ReadToEnd(&error);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(reply == whole_reply);
}

// Clients trickling their heads never take the descriptors a session needs,
// and a new request still gets in; while every connection keeps its pace, a
// new one waits in the backlog rather than any of them being closed, and is
// taken in once one has gone.
TEST_F(HttpServerTest, ConnectionsLeaveTheReserveToSessions) {
  FakeWindow::Answers answers;
  answers.opens_a_descriptor = true;
  window_.Set(answers);
  constexpr int kReserve = 4, kConnections = 3;
  for (const bool flowing : {false, true}) {
    SCOPED_TRACE(flowing ? "every connection keeps its pace" : "trickled heads");
    // Behind the pace at once, or not within a minute.
    ServerShortOfDescriptors server(window_, store_, /*room=*/kReserve + kConnections, kReserve,
                                    /*grace=*/flowing ? 60s : 0ms, /*slowest_sender=*/1'000'000'000);
    const uint16_t port = server.port();
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<RawClient>> trickling;
    for (int i = 0; i < kReserve + kConnections; ++i) {
      trickling.push_back(std::make_unique<RawClient>(port, /*read_timeout_s=*/5));
      ASSERT_TRUE(trickling.back()->Send("GET /QZPenSign/QZInitialize HTTP/1.1\r\nHo"));
    }
    if (!flowing) {
      EXPECT_EQ(Exchange(port, GetRequest("/QZPenSign/QZInitialize")), Ok(Json("0", "QZInitialize successfully")));
      size_t closed = 0;
      for (const auto& client : trickling) closed += client->ClosedByServer();
      EXPECT_EQ(closed, size_t{kReserve + 1});  // room for kConnections - 1 of them beside the request
      continue;
    }
    // The first kConnections were taken; the rest wait, and the first of
    // them is taken in when one has gone.
    ASSERT_TRUE(trickling.front()->Send("st: localhost\r\n\r\n"));
    EXPECT_EQ(trickling.front()->ReadToEnd(), Ok(Json("0", "QZInitialize successfully")));
    for (size_t i = 1; i < trickling.size(); ++i) EXPECT_FALSE(trickling[i]->ClosedByServer()) << i;
    RawClient& first_waiting = *trickling[kConnections];
    ASSERT_TRUE(first_waiting.Send("st: localhost\r\n\r\n"));
    EXPECT_EQ(first_waiting.ReadToEnd(), Ok(Json("0", "QZInitialize successfully")));
  }
}

TEST_F(HttpServerTest, TrickledBodyIsServedWhenComplete) {
  Start();
  const std::string body = "width=640&height=360&nLogo=slow";
  RawClient client(port());
  ASSERT_TRUE(
      client.Send("POST /QZPenSign/QZInitialize HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded"
                  "\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n"));
  for (size_t i = 0; i < body.size(); i += 5) {
    std::this_thread::sleep_for(450ms);
    ExpectServing();  // others are served meanwhile
    ASSERT_TRUE(client.Send(body.substr(i, 5)));
  }
  EXPECT_EQ(client.ReadToEnd(), Ok(Json("0", "QZInitialize successfully")));
  EXPECT_EQ(window_.params_at_initialize().width, 640u);
  EXPECT_EQ(window_.params_at_initialize().nLogo, u"slow");
}

TEST_F(HttpServerTest, LargeBodiesAndNulBytesAreRead) {
  Start();
  const std::string page(2 * 1024 * 1024, 'a');
  EXPECT_EQ(Exchange(port(), PostRequest("/QZPenSign/QZInitialize", "application/x-www-form-urlencoded",
                                         "backPage=" + page + "&width=640")),
            Ok(Json("0", "QZInitialize successfully")));
  EXPECT_EQ(window_.params_at_initialize().backPage.size(), page.size());
  EXPECT_EQ(window_.params_at_initialize().width, 640u);

  EXPECT_EQ(Exchange(port(), PostRequest("/QZPenSign/QZGetDeviceStatus", "application/x-www-form-urlencoded",
                                         "height=350\0&nOrgX=7"s)),
            kStatusOk);
  EXPECT_EQ(store_.Snapshot().height, 350u);
  EXPECT_EQ(store_.Snapshot().nOrgX, -1);
}

// A request whose head refuses it (an origin the allow-list does not name,
// another host) is answered at its head: its body, however big, is not
// waited for, nor is the client asked for it (100 Continue).
TEST_F(HttpServerTest, ARequestItsHeadRefusesIsAnsweredWithoutItsBody) {
  origins_ = OriginPolicy::FromLists({ReadOriginList("https://sign.example\n")});
  Start();
  const std::string post =
      "POST /QZPenSign/QZInitialize HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(kRequestBodyLimit) + "\r\n";
  const std::string refused[] = {
      post + "Host: 127.0.0.1:29999\r\nOrigin: https://evil.example\r\n\r\nsourceData=QQ",
      post + "Host: 127.0.0.1:29999\r\nOrigin: https://evil.example\r\nExpect: 100-continue\r\n\r\n",
      post + "Host: 127.0.0.1:29999\r\nReferer: https://evil.example/sign\r\n\r\nwidth=640",
      post + "Host: evil.example:29999\r\nOrigin: https://sign.example\r\n\r\nwidth=640",
  };
  for (const std::string& request : refused) {
    RawClient client(port(), /*read_timeout_s=*/3);
    ASSERT_TRUE(client.Send(request));
    EXPECT_EQ(client.ReadToEnd(), kBadRequest) << request;
  }
  EXPECT_EQ(CallCount("InitializeSignSession"), 0u);
  // The listed origin's request is read whole and served.
  EXPECT_THAT(Exchange(port(),
                       "POST /QZPenSign/QZInitialize HTTP/1.1\r\nOrigin: https://sign.example\r\nContent-Type: "
                       "application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\nwidth=640"),
              ::testing::AllOf(::testing::StartsWith("HTTP/1.1 200 OK\r\n"),
                               ::testing::EndsWith(Json("0", "QZInitialize successfully"))));
  EXPECT_EQ(window_.params_at_initialize().width, 640u);
}

// A big body is read a piece a turn: a request that comes while one is read
// is served before it, though the whole body is there to be read at once.
// The server is held in a command while both come, the big one first, and
// its connections take in megabytes before they are accepted.
TEST_F(HttpServerTest, ARequestIsServedWhileABigBodyIsRead) {
  Start();
  constexpr size_t kBody = 2 * 1024 * 1024;
  const int listener = ListenerOn(port());
  int receive_buffer = 2 * kBody;  // the kernel doubles it, for its own bookkeeping
  if (::setsockopt(listener, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer, sizeof receive_buffer) != 0) {
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  socklen_t length = sizeof receive_buffer;
  ASSERT_EQ(::getsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, &length), 0);
  if (static_cast<size_t>(receive_buffer) < 4 * kBody) GTEST_SKIP() << "net.core.rmem_max is below 4 MiB";
  window_.HoldStatus();
  std::thread held([this] { EXPECT_EQ(Exchange(port(), GetRequest("/QZPenSign/QZGetDeviceStatus")), kStatusOk); });
  for (int i = 0; i < 1000 && !window_.Holding(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(window_.Holding()) << "the server never ran the held command";

  RawClient big(port());
  ASSERT_TRUE(big.Send(PostRequest("/QZPenSign/QZClearPenSign", "text/plain", std::string(kBody, 'Q'))));
  for (int i = 0; i < 1000 && big.Unacknowledged() > 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(big.Unacknowledged(), 0u) << "the server's kernel never took the whole body in";
  RawClient status(port());
  ASSERT_TRUE(status.Send(GetRequest("/QZPenSign/QZGetDeviceStatus")));
  window_.Release();
  EXPECT_EQ(status.ReadToEnd(), kStatusOk);
  EXPECT_EQ(big.ReadToEnd(), Ok(Json("0", "QZClearPenSign successfully")));
  held.join();
  EXPECT_THAT(window_.calls(), ::testing::ElementsAre("GetDeviceStatus", "GetDeviceStatus", "ClearSign"));
}

TEST_F(HttpServerTest, APipelinedSecondRequestIsNotRun) {
  Start();
  int error = -1;
  EXPECT_EQ(
      Exchange(port(), GetRequest("/QZPenSign/QZGetDeviceStatus") + GetRequest("/QZPenSign/QZInitialize"), &error),
      kStatusOk);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(CallCount("InitializeSignSession"), 0u);
}

TEST_F(HttpServerTest, AClientThatLeavesEarlyDoesNotHurtTheServer) {
  Start();
  window_.Set([] {
    FakeWindow::Answers a;
    a.confirmed = true;
    a.image_url = "data:image/png;base64," + std::string(4 * 1024 * 1024, 'A');
    return a;
  }());
  {
    RawClient client(port());
    ASSERT_TRUE(client.Send(GetRequest("/QZPenSign/QZGetSign")));
    client.CloseNow();
  }
  std::this_thread::sleep_for(200ms);
  ExpectServing();
}

// The reply tests let each deadline pass when they choose
// (PassEarliestReplyDeadline): set to an hour, none passes by itself, and a
// pace is so many bytes a deadline.
constexpr std::chrono::milliseconds kDrivenDeadline = std::chrono::hours(1);
constexpr size_t PacePerDeadline(size_t bytes) {
  return bytes / 3600;
}

// A reply is cut only when it stops moving: a reader that keeps taking bytes,
// however slowly, gets all of it over many deadlines; one that stops reading
// meanwhile is closed once its deadlines pass with it below the pace, and the
// signature it did not get is there for the page's next request, unless a
// command that may have changed it ran in between.
TEST_F(HttpServerTest, ASlowReaderGetsTheWholeReplyAndAStalledOneIsClosed) {
  constexpr size_t kChunk = 256 * 1024;
  constexpr int kSmallReceiveBuffer = 64 * 1024;
  FakeWindow::Answers answers;
  answers.confirmed = true;
  answers.image_url = "data:image/bmp;base64," + std::string(8 * 1024 * 1024, 'Q');
  const std::string whole = Ok(Json("0", answers.image_url));
  // The slow reader takes a chunk a deadline, twice the pace; a stalled one
  // took a chunk and stops.
  Start(kDrivenDeadline, 3s, PacePerDeadline(kChunk / 2));
  // Lets deadlines pass until the stalled reply is closed; how many passed.
  const auto stall = [&] {
    int passed = 0;
    while (passed < 10 && server_->PassEarliestReplyDeadline()) ++passed;
    return passed;
  };

  window_.Set(answers);
  RawClient stalled_before_a_command(port(), /*read_timeout_s=*/30, kSmallReceiveBuffer);
  std::string got;
  RequestSignatureAndWaitForTheReply(stalled_before_a_command, got);
  got += stalled_before_a_command.ReadExactly(kChunk);
  EXPECT_EQ(Exchange(port(), GetRequest("/QZPenSign/QZClearPenSign")), Ok(Json("0", "QZClearPenSign successfully")));
  EXPECT_LT(stall(), 10);
  int error = -1;
  got += stalled_before_a_command.ReadToEnd(&error);
  EXPECT_EQ(error, 0);  // closed by the server, not the client's time-out
  EXPECT_LT(got.size(), whole.size());
  EXPECT_EQ(CallCount("RestoreSignConfirmation"), 0u);  // the clear ran after the reply was made

  window_.Set(answers);
  RawClient stalled(port(), /*read_timeout_s=*/30, kSmallReceiveBuffer);
  RequestSignatureAndWaitForTheReply(stalled, got);
  got += stalled.ReadExactly(kChunk);
  EXPECT_LT(stall(), 10);
  got += stalled.ReadToEnd(&error);
  EXPECT_EQ(error, 0);
  EXPECT_LT(got.size(), whole.size());
  EXPECT_TRUE(whole.starts_with(got));
  EXPECT_EQ(CallCount("RestoreSignConfirmation"), 1u);
  EXPECT_TRUE(Exchange(port(), GetRequest("/QZPenSign/QZGetSign")) == whole);  // given back

  window_.Set(answers);
  RawClient slow(port(), /*read_timeout_s=*/30, kSmallReceiveBuffer);
  RequestSignatureAndWaitForTheReply(slow, got);
  while (got.size() + kChunk < whole.size()) {
    const std::string chunk = slow.ReadExactly(kChunk);
    if (chunk.empty()) break;
    got += chunk;
    server_->PassEarliestReplyDeadline();
  }
  ReadTheRest(slow, whole.size(), got, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(got.size(), whole.size());
  EXPECT_TRUE(got == whole);
  EXPECT_EQ(CallCount("RestoreSignConfirmation"), 1u);
}

// At 64 KB/s a 10 s deadline passes 640 KB on, while the kernel's queue for
// the socket holds megabytes: the reply must count as moving while the kernel
// passes bytes on, not only when a send completes. The reader takes a little
// more than its tiny receive buffer holds before each deadline, so some of it
// left the server's queue after the deadline before; far below the pace, only
// that progress keeps the reply.
TEST_F(HttpServerTest, AReaderAtASteady64KBPerSecondIsNotCutOff) {
  FakeWindow::Answers answers;
  answers.confirmed = true;
  answers.image_url = "data:image/bmp;base64," + std::string(6 * 1024 * 1024, 'Q');
  const std::string whole = Ok(Json("0", answers.image_url));
  window_.Set(answers);
  Start(kDrivenDeadline, 3s, PacePerDeadline(1024 * 1024));

  RawClient slow(port(), /*read_timeout_s=*/30, /*receive_buffer=*/4096);
  std::string got;
  RequestSignatureAndWaitForTheReply(slow, got);
  for (int i = 0; i < 3; ++i) {
    got += slow.ReadExactly(slow.ReceiveBufferSize() + 1);
    ASSERT_TRUE(server_->PassEarliestReplyDeadline());
  }
  slow.GrowReceiveBuffer(1024 * 1024);
  int error = -1;
  ReadTheRest(slow, whole.size(), got, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(got.size(), whole.size());
  EXPECT_TRUE(got == whole);
  EXPECT_EQ(CallCount("RestoreSignConfirmation"), 0u);
}

// A client that limits its rate (curl --limit-rate) reads far ahead and then
// pauses to bring its average down, for longer than a deadline: its reply
// goes on while its average keeps the slowest reader's pace. Here 2 MB at
// once, then two deadlines without a byte: three deadlines at a pace a little
// under 700 KB each.
TEST_F(HttpServerTest, AReaderThatPausesButKeepsItsPaceIsNotCutOff) {
  FakeWindow::Answers answers;
  answers.confirmed = true;
  answers.image_url = "data:image/bmp;base64," + std::string(4 * 1024 * 1024, 'Q');
  const std::string whole = Ok(Json("0", answers.image_url));
  window_.Set(answers);
  Start(kDrivenDeadline, 3s, PacePerDeadline(680 * 1024));

  RawClient pausing(port(), /*read_timeout_s=*/30, /*receive_buffer=*/64 * 1024);
  std::string got;
  RequestSignatureAndWaitForTheReply(pausing, got);
  got += pausing.ReadExactly(2 * 1024 * 1024 - 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(server_->PassEarliestReplyDeadline());
  int error = -1;
  ReadTheRest(pausing, whole.size(), got, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(got.size(), whole.size());
  EXPECT_TRUE(got == whole);
  EXPECT_EQ(CallCount("RestoreSignConfirmation"), 0u);
}

// A client that read fast and then reads nothing holds the signature however
// high its average: the third deadline in a row over which nothing moved cuts
// the reply, and the signature is there for the page's next request.
TEST_F(HttpServerTest, AReplyThatMovesNothingForThreeDeadlinesIsCutWhateverItsPace) {
  FakeWindow::Answers answers;
  answers.confirmed = true;
  answers.image_url = "data:image/bmp;base64," + std::string(8 * 1024 * 1024, 'Q');
  const std::string whole = Ok(Json("0", answers.image_url));
  window_.Set(answers);
  Start(kDrivenDeadline, 3s, PacePerDeadline(64 * 1024));

  RawClient stopped(port(), /*read_timeout_s=*/30, /*receive_buffer=*/64 * 1024);
  std::string got;
  RequestSignatureAndWaitForTheReply(stopped, got);
  got += stopped.ReadExactly(1024 * 1024);
  // The first deadline sees the megabyte moved, the next three nothing.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(server_->PassEarliestReplyDeadline()) << i;
  EXPECT_FALSE(server_->PassEarliestReplyDeadline());  // cut: no reply has a deadline
  int error = -1;
  got += stopped.ReadToEnd(&error);
  EXPECT_EQ(error, 0);
  EXPECT_LT(got.size(), whole.size());
  EXPECT_EQ(CallCount("RestoreSignConfirmation"), 1u);
  EXPECT_TRUE(Exchange(port(), GetRequest("/QZPenSign/QZGetSign")) == whole);
}

TEST_F(HttpServerTest, ConcurrentClientsAreServedOneRequestAtATime) {
  Start();
  constexpr int kClients = 8, kRequests = 25;
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const std::string target =
            t % 2 ? "/QZPenSign/QZGetDeviceStatus" : "/QZPenSign/QZClearPenSign?width=" + std::to_string(t * 100 + i);
        const std::string reply = Exchange(port(), GetRequest(target));
        good += reply == (t % 2 ? kStatusOk : Ok(Json("0", "QZClearPenSign successfully")));
      }
    });
  }
  std::vector<session::RequestParams> snapshots;
  for (int i = 0; i < 50; ++i) snapshots.push_back(store_.Snapshot());  // the window's threads read meanwhile
  for (auto& c : clients) c.join();
  EXPECT_EQ(good.load(), kClients * kRequests);
  EXPECT_EQ(CallCount("ClearSign") + CallCount("GetDeviceStatus"), size_t{kClients * kRequests});
}

// A program the signing program starts must not keep its port.
TEST_F(HttpServerTest, TheListenerIsClosedOnExec) {
  Start();
  const int listener = ListenerOn(port());
  ASSERT_GE(listener, 0);
  EXPECT_NE(::fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(HttpServerTest, ABusyPortIsReportedAsNoServer) {
  Start();
  HttpServerOptions options;
  options.port = port();
  EXPECT_EQ(StartHttpServer(window_, store_, options), nullptr);
  ExpectServing();
}

}  // namespace
}  // namespace qz::http
