// The local HTTP interface's server: listens on 127.0.0.1 only, reads any
// number of connections at once, a big body a few hundred KiB a turn so that
// the others are read between its pieces, and runs each complete request to
// its end on the one server thread, strictly one after another
// (HandleHttpEvent). Every connection carries one request and one reply, then
// closes. A request whose head refuses it (another host, an origin the
// allow-list refuses) gets the 400 reply as soon as its head is complete, and
// its connection closes with the body unread. Requests that are malformed or
// too large (head, a chunk header or the trailer over 64 KiB, body over 32 MiB)
// get the 400 reply, as does one whose handling fails (out of memory);
// connections that do not complete a request in time, or whose
// reply stops moving, are closed; a reply handing over a signature that is cut
// off before the client has it all gives the confirmation back. Connections
// leave a reserve of descriptors for the program's own files: at the reserve,
// a connection still reading its request that, past a short grace after its
// accept, has not had its head and a few hundred bytes of body a second on
// average since (a client sends its head in one piece, and uploads at any
// real pace, pauses and all, faster) makes room for a new one, the one that
// fell behind first. The server keeps serving after any of these.
#ifndef QZ_SIGNING_HTTP_HTTP_SERVER_H_
#define QZ_SIGNING_HTTP_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "signing/http/origin_policy.h"
#include "signing/http/param_table.h"
#include "signing/session/session_operations.h"

namespace qz::http {

inline constexpr uint16_t kPenSignPort = 29999;
inline constexpr size_t kRequestHeadLimit = 64 * 1024;
inline constexpr uint64_t kRequestBodyLimit = 32 * 1024 * 1024;

struct HttpServerOptions {
  uint16_t port = kPenSignPort;                      // 0 picks a free port (tests)
  std::chrono::milliseconds head_timeout{3000};      // from accept to the complete head
  std::chrono::milliseconds request_timeout{10000};  // from the head to the complete request
  std::chrono::milliseconds reply_timeout{10000};    // without a byte of the reply passed on, unless...
  size_t slowest_reader = 16 * 1024;                 // ...the client kept this many bytes a second on average
                                                     // (two such deadlines in a row at most)
  int descriptor_reserve = 64;                       // descriptors below the limit left to sessions
  // At the reserve, a connection still reading its request gives way once,
  // past this grace after its accept...
  std::chrono::milliseconds sender_grace{50};
  // ...its body has averaged fewer bytes a second than this since the accept
  // (the head counts for nothing: a client sends it in one piece).
  size_t slowest_sender = 256;
  OriginPolicy origins;                              // any origin by default
};

class HttpServer {
 public:
  class Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Stops the server thread and joins it; open connections are dropped.
  ~HttpServer();

  // The port the listener is bound to.
  uint16_t port() const;

  // Lets the earliest reply deadline pass now, ahead of its time, once the
  // server thread has handled what came before (tests drive the deadlines
  // with it); false when no reply has one.
  bool PassEarliestReplyDeadline();

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the server thread, which binds the listener. Returns null, with no
// thread left running, when the address cannot be bound. `window` and
// `params` must outlive the server.
std::unique_ptr<HttpServer> StartHttpServer(session::SessionOperations& window, session::RequestParamStore& params,
                                            const HttpServerOptions& options = {});

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_HTTP_SERVER_H_
