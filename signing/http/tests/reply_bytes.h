// The reply bytes the tests expect, written out independently of json_reply.cc.
#ifndef QZ_SIGNING_HTTP_TESTS_REPLY_BYTES_H_
#define QZ_SIGNING_HTTP_TESTS_REPLY_BYTES_H_

#include <string>

namespace qz::http {

// A 200 reply carrying `body`, with the fixed head (note the bare LF after
// the Max-Age line).
inline std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nServer: QZTabletSign\r\n"
         "Access-Control-Allow-Origin:* \r\n"
         "Content-Type: text/json;charset=UTF-8\r\n"
         "Content-Length:" +
         std::to_string(body.size()) +
         "\r\nAccess-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept\r\n"
         "Access-Control-Max-Age: 1000\n"
         "Access-Control-Allow-Methods: GET, POST, PUT,DELETE\r\n"
         "Connection: close\r\n\r\n" +
         body;
}

inline std::string Json(const std::string& id, const std::string& message) {
  return R"({"msgID":")" + id + R"(","message":")" + message + R"("})";
}

inline const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\nServer: QZTabletSign\r\nNot Found\r\n\r\n";

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_TESTS_REPLY_BYTES_H_
