// The signing program as a web page uses it: a real headless browser loads a
// page from another local origin, which opens a session with fetch (CORS),
// polls for the signature by JSONP and shows the returned data URL in an
// <img>. The virtual tablet signs and confirms; the test reads the page's
// progress over DevTools and checks a screenshot of what the browser drew.
// With an origin allow-list, the listed page signs and another is refused.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/codec.h"
#include "signing/app/tests/devtools_pipe.h"
#include "signing/app/tests/program_harness.h"
#include "signing/common/base64.h"

namespace qz::app {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kBrowser[] = "/usr/bin/chromium";
constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;
constexpr int kImageLeft = 40;
constexpr int kImageTop = 30;
constexpr int kImageWidth = 600;
constexpr int kImageHeight = 400;
constexpr imaging::Argb kPageColor = 0x3050A0;
constexpr imaging::Argb kSigningAreaColor = 0xE0F8E0;

// Placeholders @PORT@, @LEFT@, @TOP@, @BACKGROUND@ and @SIGNING_AREA@ are
// filled in by PageHtml. The PNG is transparent off the ink, so the <img>
// has the signing area's colour behind it, as a page showing it would.
constexpr char kPageTemplate[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>sign</title>
<style>
  html, body { margin: 0; height: 100%; background: #@BACKGROUND@; }
  #sign { position: absolute; left: @LEFT@px; top: @TOP@px; background: #@SIGNING_AREA@; }
</style></head>
<body><img id="sign" alt="">
<script>
  const base = "http://127.0.0.1:@PORT@/QZPenSign/";
  window.qzState = "opening";

  function onSign(reply) {
    if (reply.msgID !== "0") {
      window.qzState = "waiting, msgID " + reply.msgID;
      setTimeout(poll, 200);
      return;
    }
    const img = document.getElementById("sign");
    img.onload = () => { window.qzState = "shown"; };
    img.onerror = () => { window.qzState = "error: the image did not load"; };
    img.src = reply.message;
  }

  function poll() {
    const script = document.createElement("script");
    script.src = base + "QZGetSign?nImageType=3&callback=onSign";
    script.onload = () => script.remove();
    script.onerror = () => { window.qzState = "error: the JSONP request failed"; };
    document.head.appendChild(script);
  }

  fetch(base + "QZInitialize?width=600&height=400")
    .then(response => response.json())
    .then(reply => {
      if (reply.msgID !== "0") throw new Error("QZInitialize msgID " + reply.msgID);
      window.qzState = "opened";
      poll();
    })
    .catch(e => { window.qzState = "error: " + e; });
</script></body></html>
)html";

std::string PageHtml(uint16_t program_port) {
  const auto hex = [](imaging::Argb color) {
    char text[8];
    std::snprintf(text, sizeof text, "%06X", color & 0xFFFFFF);
    return std::string(text);
  };
  const std::pair<std::string, std::string> fills[] = {{"@PORT@", std::to_string(program_port)},
                                                       {"@LEFT@", std::to_string(kImageLeft)},
                                                       {"@TOP@", std::to_string(kImageTop)},
                                                       {"@BACKGROUND@", hex(kPageColor)},
                                                       {"@SIGNING_AREA@", hex(kSigningAreaColor)}};
  std::string html = kPageTemplate;
  for (const auto& [placeholder, value] : fills) {
    for (size_t at; (at = html.find(placeholder)) != std::string::npos;) html.replace(at, placeholder.size(), value);
  }
  return html;
}

// Serves one HTML page at /sign.html (404 for anything else) on 127.0.0.1
// with an ephemeral port, from one thread, until the object goes.
class PageServer {
 public:
  explicit PageServer(std::string html)
      : html_(std::move(html)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~PageServer() {
    io_.stop();
    thread_.join();
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      Serve(std::make_shared<tcp::socket>(std::move(socket)));
      Accept();
    });
  }

  void Serve(std::shared_ptr<tcp::socket> socket) {
    auto request = std::make_shared<asio::streambuf>(16384);
    asio::async_read_until(
        *socket, *request, "\r\n\r\n", [this, socket, request](boost::system::error_code error, size_t) {
          if (error) return;
          std::istream head(request.get());
          std::string method, target;
          head >> method >> target;
          auto reply = std::make_shared<std::string>(Reply(target));
          asio::async_write(*socket, asio::buffer(*reply), [socket, reply](boost::system::error_code, size_t) {
            boost::system::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
          });
        });
  }

  std::string Reply(const std::string& target) const {
    if (target != "/sign.html") return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
  }

  std::string html_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The value of `expression` in the page, or nothing (with `error` set).
std::optional<json> Evaluate(DevToolsBrowser& browser, const std::string& session, const std::string& expression,
                             std::string* error) {
  const std::optional<json> result =
      browser.Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session, 5s, error);
  if (!result) return std::nullopt;
  if (result->contains("exceptionDetails")) {
    *error = expression + " threw " + (*result)["exceptionDetails"].dump();
    return std::nullopt;
  }
  return result->value("result", json::object()).value("value", json());
}

// Polls window.qzState until it is "shown", starts with "error" or `timeout`
// passes; returns the last state seen.
std::string WaitForPageState(DevToolsBrowser& browser, const std::string& session, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string state = "(not read)";
  while (std::chrono::steady_clock::now() < deadline) {
    std::string error;
    const std::optional<json> value = Evaluate(browser, session, "String(window.qzState)", &error);
    state = value && value->is_string() ? value->get<std::string>() : "(evaluate failed: " + error + ")";
    if (state == "shown" || state.rfind("error", 0) == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  return state;
}

bool Near(imaging::Argb pixel, imaging::Argb color) {
  const auto close = [](int a, int b) { return std::abs(a - b) <= 2; };
  return close(imaging::RedOf(pixel), imaging::RedOf(color)) &&
         close(imaging::GreenOf(pixel), imaging::GreenOf(color)) &&
         close(imaging::BlueOf(pixel), imaging::BlueOf(color));
}

bool IsInk(imaging::Argb pixel) {
  return imaging::RedOf(pixel) < 64 && imaging::GreenOf(pixel) < 64 && imaging::BlueOf(pixel) < 64;
}

bool InsideImage(int x, int y) {
  return x >= kImageLeft && x < kImageLeft + kImageWidth && y >= kImageTop && y < kImageTop + kImageHeight;
}

TEST(BrowserE2eTest, APageOnAnotherOriginSignsAndShowsTheSignature) {
  if (!std::filesystem::exists(kBrowser)) GTEST_SKIP() << "needs " << kBrowser;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display (run under xvfb-run)";

  ProgramSandbox sandbox("browser");
  Child pad(QZ_VTABLET_PATH, {"--key", "ok"}, sandbox.env());
  Child program = sandbox.StartProgram();
  ASSERT_TRUE(sandbox.WaitServing());
  PageServer page(PageHtml(sandbox.port()));
  DevToolsBrowser browser(kBrowser, kWindowWidth, kWindowHeight);
  ASSERT_TRUE(browser.started());

  std::string error;
  const std::string url = "http://localhost:" + std::to_string(page.port()) + "/sign.html";
  const std::string session = browser.OpenPage(url, 30s, &error);
  ASSERT_FALSE(session.empty()) << error << "\nbrowser log:\n" << browser.Log();

  const std::string state = WaitForPageState(browser, session, 30s);
  ASSERT_EQ(state, "shown") << "the page's last state";

  const std::optional<json> size =
      Evaluate(browser, session,
               "[document.getElementById('sign').naturalWidth, document.getElementById('sign').naturalHeight]", &error);
  ASSERT_TRUE(size.has_value()) << error;
  EXPECT_EQ(*size, json::array({kImageWidth, kImageHeight}));

  const std::optional<json> shot = browser.Call("Page.captureScreenshot", {{"format", "png"}}, session, 10s, &error);
  ASSERT_TRUE(shot.has_value()) << error;
  const std::optional<imaging::Image> screen =
      imaging::DecodeImage(signing::Base64DecodeString(shot->value("data", "")));
  ASSERT_TRUE(screen.has_value());
  ASSERT_EQ(screen->width(), kWindowWidth);
  ASSERT_EQ(screen->height(), kWindowHeight);

  int ink = 0, signing_area = 0, stray_inside = 0, stray_outside = 0;
  for (int y = 0; y < screen->height(); ++y) {
    for (int x = 0; x < screen->width(); ++x) {
      const imaging::Argb p = screen->pixel(x, y);
      if (!InsideImage(x, y)) {
        stray_outside += !Near(p, kPageColor);
      } else if (IsInk(p)) {
        ++ink;
      } else if (Near(p, kSigningAreaColor)) {
        ++signing_area;
      } else {
        stray_inside += Near(p, kPageColor);
      }
    }
  }
  EXPECT_GT(ink, 100) << "no ink drawn in the image";
  EXPECT_GT(signing_area, kImageWidth * kImageHeight / 2) << "the signing area's background is missing";
  EXPECT_EQ(stray_inside, 0) << "page background shows through the image";
  EXPECT_EQ(stray_outside, 0) << "pixels outside the image differ from the page background";
}

TEST(BrowserE2eTest, WithAnAllowListTheListedOriginSignsAndAnotherIsRefused) {
  if (!std::filesystem::exists(kBrowser)) GTEST_SKIP() << "needs " << kBrowser;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display (run under xvfb-run)";

  ProgramSandbox sandbox("origins");
  PageServer listed(PageHtml(sandbox.port()));
  PageServer other(PageHtml(sandbox.port()));
  sandbox.AllowOrigins({"http://localhost:" + std::to_string(listed.port())});
  Child pad(QZ_VTABLET_PATH, {"--key", "ok"}, sandbox.env());
  Child program = sandbox.StartProgram();
  ASSERT_TRUE(sandbox.WaitServing());
  DevToolsBrowser browser(kBrowser, kWindowWidth, kWindowHeight);
  ASSERT_TRUE(browser.started());

  // The other origin first: had its QZInitialize run, the session it opened
  // would turn the listed page away with -13.
  std::string error;
  const std::string refused =
      browser.OpenPage("http://localhost:" + std::to_string(other.port()) + "/sign.html", 30s, &error);
  ASSERT_FALSE(refused.empty()) << error << "\nbrowser log:\n" << browser.Log();
  EXPECT_EQ(WaitForPageState(browser, refused, 30s), "error: TypeError: Failed to fetch");

  const std::string allowed =
      browser.OpenPage("http://localhost:" + std::to_string(listed.port()) + "/sign.html", 30s, &error);
  ASSERT_FALSE(allowed.empty()) << error << "\nbrowser log:\n" << browser.Log();
  ASSERT_EQ(WaitForPageState(browser, allowed, 30s), "shown") << "the listed page's last state";
  const std::optional<json> size =
      Evaluate(browser, allowed,
               "[document.getElementById('sign').naturalWidth, document.getElementById('sign').naturalHeight]", &error);
  ASSERT_TRUE(size.has_value()) << error;
  EXPECT_EQ(*size, json::array({kImageWidth, kImageHeight}));
}

}  // namespace
}  // namespace qz::app
