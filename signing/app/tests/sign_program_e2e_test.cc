// The signing program end to end: build/bin/QZTabletSign with the virtual
// tablet (tools/vtablet) and a live-scan library of our own, driven over HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "imaging/codec.h"
#include "signing/app/tests/program_harness.h"
#include "signing/common/base64.h"

namespace qz::app {
namespace {

namespace fs = std::filesystem;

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
    sandbox_ = std::make_unique<ProgramSandbox>("e2e");
    port_ = sandbox_->port();
    pad_ = std::make_unique<Child>(QZ_VTABLET_PATH, std::vector<std::string>{"--key", "ok"}, sandbox_->env());
  }

  void TearDown() override {
    program_.reset();
    pad_.reset();
    sandbox_.reset();
  }

  std::unique_ptr<Child> StartProgram() {
    return std::make_unique<Child>(sandbox_->program().string(), std::vector<std::string>{}, sandbox_->env());
  }

  bool WaitServing() { return sandbox_->WaitServing(); }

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

  std::unique_ptr<ProgramSandbox> sandbox_;
  uint16_t port_ = 0;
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
  const fs::path bin = sandbox_->dir() / "bare" / "bin";
  fs::create_directories(bin);
  fs::copy_file(QZ_PROGRAM_PATH, bin / "QZTabletSign");
  program_ = std::make_unique<Child>((bin / "QZTabletSign").string(), std::vector<std::string>{}, sandbox_->env());
  EXPECT_FALSE(program_->WaitExit(std::chrono::seconds(2)));
  EXPECT_TRUE(Get(port_, "/QZPenSign/QZGetDeviceStatus").empty());
}

}  // namespace
}  // namespace qz::app
