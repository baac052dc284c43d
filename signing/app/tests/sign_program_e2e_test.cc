// The signing program end to end: build/bin/QZTabletSign with the virtual
// tablet (tools/vtablet) and a live-scan library of our own, driven over HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "imaging/codec.h"
#include "signing/common/base64.h"

extern char** environ;

namespace qz::app {
namespace {

namespace fs = std::filesystem;

// A child process ended with SIGTERM when the object goes.
class Child {
 public:
  Child(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
  }
  ~Child() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // Waits up to `timeout` for the child to end on its own.
  bool WaitExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// One GET on 127.0.0.1:`port`; the reply body, or empty when nothing answers.
std::string Get(uint16_t port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[65536];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  close(fd);
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// The value of "key":"..." in a flat JSON reply (no escapes in our values).
std::string JsonField(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const size_t start = json.find(marker);
  if (start == std::string::npos) return {};
  const size_t from = start + marker.size();
  return json.substr(from, json.find('"', from) - from);
}

bool HasDarkInk(const imaging::Image& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const imaging::Argb p = image.pixel(x, y);
      if (imaging::AlphaOf(p) > 128 && imaging::RedOf(p) < 64 && imaging::GreenOf(p) < 64 && imaging::BlueOf(p) < 64)
        return true;
    }
  }
  return false;
}

class SignProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display (run under xvfb-run)";
    dir_ = fs::temp_directory_path() / ("qz-sign-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "state");
    chmod((dir_ / "run").c_str(), 0700);
    port_ = static_cast<uint16_t>(40000 + getpid() % 20000);
    env_ = {"DISPLAY=" + std::string(display),
            "HOME=" + dir_.string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "XDG_STATE_HOME=" + (dir_ / "state").string(),
            "QZ_VIRTUAL_TABLET=5A31:" + (dir_ / "pad.sock").string(),
            "QZ_HTTP_PORT=" + std::to_string(port_)};
    if (const char* xauth = std::getenv("XAUTHORITY")) env_.push_back("XAUTHORITY=" + std::string(xauth));
    pad_ = std::make_unique<Child>(QZ_VTABLET_PATH, std::vector<std::string>{"--key", "ok"}, env_);
    // The program as installed, with our own live-scan library beside it.
    const fs::path prefix = dir_ / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib");
    fs::create_directories(prefix / "share" / "QZTabletSign");
    program_path_ = prefix / "bin" / "QZTabletSign";
    fs::copy_file(QZ_PROGRAM_PATH, program_path_);
    fs::copy_file(QZ_FAKE_LIVE_SCAN, prefix / "lib" / "libID_FprCap.so");
    const fs::path data = fs::path(QZ_PROGRAM_PATH).parent_path().parent_path() / "share" / "QZTabletSign";
    for (const auto& entry : fs::directory_iterator(data))
      fs::copy_file(entry.path(), prefix / "share" / "QZTabletSign" / entry.path().filename());
  }

  void TearDown() override {
    program_.reset();
    pad_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::unique_ptr<Child> StartProgram() {
    return std::make_unique<Child>(program_path_.string(), std::vector<std::string>{}, env_);
  }

  bool WaitServing() {
    for (int i = 0; i < 200; ++i) {
      if (!Get(port_, "/QZPenSign/QZGetDeviceStatus").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Opens a session and waits for the pad's strokes and OK key to confirm it.
  std::string SignAndGet(const std::string& get_query) {
    const std::string opened = Get(port_, "/QZPenSign/QZInitialize?width=600&height=400");
    EXPECT_EQ(JsonField(opened, "msgID"), "0") << opened;
    std::string reply;
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reply = Get(port_, "/QZPenSign/QZGetSign?" + get_query);
      if (JsonField(reply, "msgID") == "0") return reply;
    }
    ADD_FAILURE() << "no confirmed signature: " << reply;
    return {};
  }

  fs::path dir_;
  fs::path program_path_;
  uint16_t port_ = 0;
  std::vector<std::string> env_;
  std::unique_ptr<Child> pad_;
  std::unique_ptr<Child> program_;
};

TEST_F(SignProgramTest, SignsWithThePadAndServesEveryImageType) {
  program_ = StartProgram();
  ASSERT_TRUE(WaitServing());
  EXPECT_EQ(JsonField(Get(port_, "/QZPenSign/QZGetDeviceStatus"), "msgID"), "0");

  struct Case {
    int type;
    const char* prefix;
  } cases[] = {{1, "data:image/bmp;base64,"},
               {2, "data:image/jpg;base64,"},
               {3, "data:image/png;base64,"},
               {4, "data:image/gif;base64,"}};
  for (const Case& c : cases) {
    const std::string reply = SignAndGet("nImageType=" + std::to_string(c.type));
    const std::string url = JsonField(reply, "message");
    ASSERT_EQ(url.rfind(c.prefix, 0), 0u) << url.substr(0, 40);
    const auto bytes = signing::Base64DecodeString(url.substr(std::string(c.prefix).size()));
    const auto image = imaging::DecodeImage(bytes);
    ASSERT_TRUE(image.has_value()) << c.type;
    EXPECT_TRUE(HasDarkInk(*image)) << c.type;
  }

  const std::string with_data = SignAndGet("signMode=1");
  const std::string source = JsonField(with_data, "sourceData");
  EXPECT_GT(source.size(), 40u);
  EXPECT_EQ(JsonField(Get(port_, "/QZPenSign/QZGetSign"), "msgID"), "-15");  // consumed
}

TEST_F(SignProgramTest, ASecondInstanceTakesOver) {
  program_ = StartProgram();
  ASSERT_TRUE(WaitServing());
  std::unique_ptr<Child> second = StartProgram();
  EXPECT_TRUE(program_->WaitExit(std::chrono::seconds(8)));
  ASSERT_TRUE(WaitServing());
  const std::string opened = Get(port_, "/QZPenSign/QZInitialize");
  EXPECT_EQ(JsonField(opened, "msgID"), "0") << opened;
  Get(port_, "/QZPenSign/QZFinalize");
  second->Stop();
}

TEST_F(SignProgramTest, WithoutTheLiveScanLibraryItStaysUpWithoutHttp) {
  const fs::path bin = dir_ / "bare" / "bin";
  fs::create_directories(bin);
  fs::copy_file(QZ_PROGRAM_PATH, bin / "QZTabletSign");
  program_ = std::make_unique<Child>((bin / "QZTabletSign").string(), std::vector<std::string>{}, env_);
  EXPECT_FALSE(program_->WaitExit(std::chrono::seconds(2)));
  EXPECT_TRUE(Get(port_, "/QZPenSign/QZGetDeviceStatus").empty());
}

}  // namespace
}  // namespace qz::app
