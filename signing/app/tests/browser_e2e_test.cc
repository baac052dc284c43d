// The signing program as a web page uses it: a real headless browser loads the
// documentation's example page from another local origin; its Sign button
// opens a session with fetch (CORS), the page polls for the signature by
// JSONP and shows the returned data URL in an <img>. The virtual tablet signs
// and confirms; the test reads the page's progress over DevTools and checks a
// screenshot of what the browser drew. With an origin allow-list, the page
// from the listed origin signs and the same page from another is refused. The
// page gets past a session already open and closes a replay it cannot use.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
constexpr int kImageWidth = 600;
constexpr int kImageHeight = 400;
// The example page's colours: the page, and the signing area behind the
// transparent PNG.
constexpr imaging::Argb kPageColor = 0x3050A0;
constexpr imaging::Argb kSigningAreaColor = 0xE0F8E0;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Serves one HTML page at /index.html (its query ignored; 404 for anything
// else) on 127.0.0.1 with an ephemeral port, from one thread, until the
// object goes.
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
    if (target.substr(0, target.find('?')) != "/index.html") return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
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

// Polls the page's status (its state and text) until the state is none of
// `passing` ("opening" and "waiting": until the page is done), or `timeout`
// passes; returns the last one seen.
std::string WaitForPageState(DevToolsBrowser& browser, const std::string& session, std::chrono::milliseconds timeout,
                             const std::vector<std::string>& passing = {"opening", "waiting"}) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string state = "(not read)";
  const char* read = "(s => s.dataset.state + ': ' + s.textContent)(document.getElementById('status'))";
  while (std::chrono::steady_clock::now() < deadline) {
    std::string error;
    const std::optional<json> value = Evaluate(browser, session, read, &error);
    state = value && value->is_string() ? value->get<std::string>() : "(evaluate failed: " + error + ")";
    const auto passes = [&](const std::string& prefix) { return state.rfind(prefix + ":", 0) == 0; };
    if (std::none_of(passing.begin(), passing.end(), passes)) break;
    std::this_thread::sleep_for(100ms);
  }
  return state;
}

// Opens the example page served on `page_port`, talking to the program on
// `program_port`, and waits until it has loaded; its session, or empty.
std::string OpenExamplePage(DevToolsBrowser& browser, uint16_t page_port, uint16_t program_port, std::string* error) {
  const std::string url =
      "http://localhost:" + std::to_string(page_port) + "/index.html?port=" + std::to_string(program_port);
  const std::string session = browser.OpenPage(url, 30s, error);
  if (session.empty()) return session;
  for (int i = 0; i < 300; ++i) {
    const std::optional<json> ready = Evaluate(browser, session, "document.getElementById('sign') !== null", error);
    if (ready && *ready == true) return session;
    std::this_thread::sleep_for(100ms);
  }
  *error = "the example page did not load";
  return {};
}

// The signer presses the page's Sign button.
bool PressSign(DevToolsBrowser& browser, const std::string& session, std::string* error) {
  return Evaluate(browser, session, "document.getElementById('sign').click(), true", error).has_value();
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

TEST(BrowserE2eTest, TheExamplePageOnAnotherOriginSignsAndShowsTheSignature) {
  if (!std::filesystem::exists(kBrowser)) GTEST_SKIP() << "needs " << kBrowser;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display (run under xvfb-run)";

  ProgramSandbox sandbox("browser");
  Child pad(QZ_VTABLET_PATH, {"--key", "ok"}, sandbox.env());
  const std::unique_ptr<Child> program = sandbox.StartServing();
  ASSERT_TRUE(sandbox.WaitServing());
  const std::string html = ReadText(QZ_EXAMPLE_PAGE);
  ASSERT_FALSE(html.empty()) << QZ_EXAMPLE_PAGE;
  PageServer page(html);
  DevToolsBrowser browser(kBrowser, kWindowWidth, kWindowHeight);
  ASSERT_TRUE(browser.started());

  std::string error;
  const std::string session = OpenExamplePage(browser, page.port(), sandbox.port(), &error);
  ASSERT_FALSE(session.empty()) << error << "\nbrowser log:\n" << browser.Log();
  ASSERT_TRUE(PressSign(browser, session, &error)) << error;
  const std::string state = WaitForPageState(browser, session, 30s);
  ASSERT_EQ(state, "shown: Signed.") << "the page's last state";

  const std::optional<json> box = Evaluate(
      browser, session,
      "(i => [i.naturalWidth, i.naturalHeight, Math.round(i.getBoundingClientRect().left),"
      " Math.round(i.getBoundingClientRect().top)])(document.getElementById('signature'))",
      &error);
  ASSERT_TRUE(box.has_value()) << error;
  ASSERT_EQ((*box)[0], kImageWidth);
  ASSERT_EQ((*box)[1], kImageHeight);
  const int left = (*box)[2].get<int>(), top = (*box)[3].get<int>();
  ASSERT_LE(left + kImageWidth + 4, kWindowWidth);
  ASSERT_LE(top + kImageHeight + 4, kWindowHeight);

  const std::optional<json> shot = browser.Call("Page.captureScreenshot", {{"format", "png"}}, session, 10s, &error);
  ASSERT_TRUE(shot.has_value()) << error;
  const std::optional<imaging::Image> screen =
      imaging::DecodeImage(signing::Base64DecodeString(shot->value("data", "")));
  ASSERT_TRUE(screen.has_value());
  ASSERT_EQ(screen->width(), kWindowWidth);
  ASSERT_EQ(screen->height(), kWindowHeight);

  // Inside the image: ink on the signing area's colour, no page showing
  // through; a band of 4 pixels around it: the page.
  int ink = 0, signing_area = 0, stray_inside = 0, stray_around = 0;
  for (int y = top - 4; y < top + kImageHeight + 4; ++y) {
    for (int x = left - 4; x < left + kImageWidth + 4; ++x) {
      const imaging::Argb p = screen->pixel(x, y);
      const bool inside = x >= left && x < left + kImageWidth && y >= top && y < top + kImageHeight;
      if (!inside) {
        stray_around += !Near(p, kPageColor);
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
  EXPECT_EQ(stray_around, 0) << "the image is not where the page put it";
}

TEST(BrowserE2eTest, WithAnAllowListTheListedOriginSignsAndAnotherIsRefused) {
  if (!std::filesystem::exists(kBrowser)) GTEST_SKIP() << "needs " << kBrowser;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display (run under xvfb-run)";

  ProgramSandbox sandbox("origins");
  const std::string html = ReadText(QZ_EXAMPLE_PAGE);
  PageServer listed(html);
  PageServer other(html);
  sandbox.AllowOrigins({"http://localhost:" + std::to_string(listed.port())});
  Child pad(QZ_VTABLET_PATH, {"--key", "ok"}, sandbox.env());
  const std::unique_ptr<Child> program = sandbox.StartServing();
  ASSERT_TRUE(sandbox.WaitServing());
  DevToolsBrowser browser(kBrowser, kWindowWidth, kWindowHeight);
  ASSERT_TRUE(browser.started());

  // The other origin first: had its QZInitialize run, the session it opened
  // would turn the listed page away with -13.
  std::string error;
  const std::string refused = OpenExamplePage(browser, other.port(), sandbox.port(), &error);
  ASSERT_FALSE(refused.empty()) << error << "\nbrowser log:\n" << browser.Log();
  ASSERT_TRUE(PressSign(browser, refused, &error)) << error;
  EXPECT_EQ(WaitForPageState(browser, refused, 30s), "error: Could not open the signing window: Failed to fetch");

  const std::string allowed = OpenExamplePage(browser, listed.port(), sandbox.port(), &error);
  ASSERT_FALSE(allowed.empty()) << error << "\nbrowser log:\n" << browser.Log();
  ASSERT_TRUE(PressSign(browser, allowed, &error)) << error;
  ASSERT_EQ(WaitForPageState(browser, allowed, 30s), "shown: Signed.") << "the listed page's last state";
  const std::optional<json> size =
      Evaluate(browser, allowed,
               "[document.getElementById('signature').naturalWidth, document.getElementById('signature').naturalHeight]",
               &error);
  ASSERT_TRUE(size.has_value()) << error;
  EXPECT_EQ(*size, json::array({kImageWidth, kImageHeight}));
}

// The page meets a session already open (another page's): it says so, and its
// next Sign closes that session and opens its own. A replay session whose sign
// data the program refused (-18), the page closes. The pad writes but never
// confirms.
TEST(BrowserE2eTest, TheExamplePageGetsPastAnOpenSessionAndClosesARefusedReplay) {
  if (!std::filesystem::exists(kBrowser)) GTEST_SKIP() << "needs " << kBrowser;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display (run under xvfb-run)";

  ProgramSandbox sandbox("browser-sessions");
  Child pad(QZ_VTABLET_PATH, {}, sandbox.env());
  const std::unique_ptr<Child> program = sandbox.StartServing();
  ASSERT_TRUE(sandbox.WaitServing());
  PageServer page(ReadText(QZ_EXAMPLE_PAGE));
  DevToolsBrowser browser(kBrowser, kWindowWidth, kWindowHeight);
  ASSERT_TRUE(browser.started());
  std::string error;
  const std::string session = OpenExamplePage(browser, page.port(), sandbox.port(), &error);
  ASSERT_FALSE(session.empty()) << error << "\nbrowser log:\n" << browser.Log();
  const std::string path = "/QZPenSign/";

  ASSERT_NE(Get(sandbox.port(), path + "QZInitialize").find("\"msgID\":\"0\""), std::string::npos);
  ASSERT_TRUE(PressSign(browser, session, &error)) << error;
  ASSERT_EQ(WaitForPageState(browser, session, 30s),
            "busy: A signing window is already open. Press Sign again to close it and start anew.");
  ASSERT_TRUE(PressSign(browser, session, &error)) << error;
  ASSERT_EQ(WaitForPageState(browser, session, 30s, {"busy", "opening"}), "waiting: Write on the tablet and press OK.");
  // Closed from elsewhere, the page's session ends its polling.
  ASSERT_NE(Get(sandbox.port(), path + "QZFinalize").find("\"msgID\":\"0\""), std::string::npos);
  ASSERT_EQ(WaitForPageState(browser, session, 30s), "closed: No signature: no Windows.");

  // Values in force for the next session: a replay of sign data that is none.
  Get(sandbox.port(), path + "QZGetDeviceStatus?initMode=1&sourceData=AAAA");
  ASSERT_TRUE(PressSign(browser, session, &error)) << error;
  ASSERT_EQ(WaitForPageState(browser, session, 30s), "error: The signature to replay was refused: Sign Data Error.");
  EXPECT_NE(Get(sandbox.port(), path + "QZGetSign").find("\"msgID\":\"-15\""), std::string::npos)
      << "the refused replay session is still open";
}

}  // namespace
}  // namespace qz::app
