// A headless browser for end-to-end tests, driven over its DevTools pipe:
// the browser reads NUL-terminated JSON commands on its fd 3 and writes
// replies and events on its fd 4. Each browser gets a fresh profile and home
// in a temporary folder, removed (with the browser ended and reaped) when the
// object goes. Every wait is bounded by the caller's timeout.
#ifndef QZ_SIGNING_APP_TESTS_DEVTOOLS_PIPE_H_
#define QZ_SIGNING_APP_TESTS_DEVTOOLS_PIPE_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qz::app {

class DevToolsBrowser {
 public:
  // Launches the browser at `path` headless; its pages show `width` by
  // `height` CSS pixels at one device pixel each. started() tells whether it ran.
  DevToolsBrowser(const std::string& path, int width, int height);
  ~DevToolsBrowser();
  DevToolsBrowser(const DevToolsBrowser&) = delete;
  DevToolsBrowser& operator=(const DevToolsBrowser&) = delete;

  bool started() const { return pid_ > 0; }

  // Sends `method` with `params`, to the page session `session_id` when it is
  // not empty, and waits up to `timeout` for the reply with the same id,
  // skipping events and late replies. Returns the reply's "result"; on an
  // error reply, a closed pipe or the timeout returns nothing and says why
  // in `error` when given.
  std::optional<nlohmann::json> Call(const std::string& method, const nlohmann::json& params,
                                     const std::string& session_id, std::chrono::milliseconds timeout,
                                     std::string* error = nullptr);

  // Opens a new page on `url`, attaches to it in flat mode and sets its
  // viewport. Returns the session id for Call, or empty (with `error` set
  // when given).
  std::string OpenPage(const std::string& url, std::chrono::milliseconds timeout, std::string* error = nullptr);

  // What the browser wrote on its standard output and error so far.
  std::string Log() const;

 private:
  bool Send(const std::string& message);
  // The next complete message, or nothing once `deadline` passes or the pipe closes.
  std::optional<std::string> Receive(std::chrono::steady_clock::time_point deadline);
  void Shutdown();

  int width_;
  int height_;
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int socket_ = -1;
  int next_id_ = 1;
  std::string pending_;
};

}  // namespace qz::app

#endif  // QZ_SIGNING_APP_TESTS_DEVTOOLS_PIPE_H_
