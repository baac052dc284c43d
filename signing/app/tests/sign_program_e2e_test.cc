// The signing program end to end: build/bin/QZTabletSign with the virtual
// tablet (tools/vtablet) and a live-scan library of our own, driven over HTTP;
// and the program as the install lays it out, with its own libraries.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/codec.h"
#include "signing/app/tests/program_harness.h"
#include "signing/app/tests/window_probe.h"
#include "signing/common/base64.h"
#include "signing/ink/sign_data.h"
#include "signing/window/session_geometry.h"
#include "testing/recog_image/sample_image.h"
#include "testing/scoped_env.h"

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
    UseSandbox(std::make_unique<ProgramSandbox>("e2e"));
  }

  // Runs the program of `sandbox` from now on, with a pad of its own.
  void UseSandbox(std::unique_ptr<ProgramSandbox> sandbox) {
    program_.reset();
    pad_.reset();  // the pad removes its socket as it ends
    sandbox_ = std::move(sandbox);
    pad_ = std::make_unique<Child>(QZ_VTABLET_PATH, std::vector<std::string>{"--key", "ok"}, sandbox_->env());
  }

  void TearDown() override {
    program_.reset();
    pad_.reset();
    sandbox_.reset();
  }

  // Starts the program and waits until it serves, on another port when its own was taken.
  std::unique_ptr<Child> StartProgram() { return sandbox_->StartServing(); }
  uint16_t port() const { return sandbox_->port(); }

  bool WaitServing() { return sandbox_->WaitServing(); }

  // Opens a session and waits for the pad's strokes and OK key to confirm it.
  std::string SignAndGet(const std::string& get_query, const std::string& open_query = "width=600&height=400") {
    const std::string opened = Get(port(), "/QZPenSign/QZInitialize?" + open_query);
    EXPECT_EQ(JsonField(opened, "msgID"), "0") << opened;
    std::string reply;
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reply = Get(port(), "/QZPenSign/QZGetSign?" + get_query);
      if (JsonField(reply, "msgID") == "0") return reply;
    }
    ADD_FAILURE() << "no confirmed signature: " << reply;
    return {};
  }

  std::unique_ptr<ProgramSandbox> sandbox_;
  std::unique_ptr<Child> pad_;
  std::unique_ptr<Child> program_;
};

TEST_F(SignProgramTest, SignsWithThePadAndServesEveryImageType) {
  program_ = StartProgram();
  ASSERT_TRUE(WaitServing());
  EXPECT_EQ(JsonField(Get(port(), "/QZPenSign/QZGetDeviceStatus"), "msgID"), "0");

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
  EXPECT_EQ(JsonField(Get(port(), "/QZPenSign/QZGetSign"), "msgID"), "-15");  // consumed
}

int DarkPixelsInArea(const WindowPixels& pixels, const imaging::Rect& area) {
  int dark = 0;
  for (int y = area.top + 3; y < area.bottom - 3; ++y) {
    for (int x = area.left + 3; x < area.right - 3; ++x) {
      const uint32_t p = pixels.At(x, y);
      if ((p >> 16) < 64 && ((p >> 8) & 0xFF) < 64 && (p & 0xFF) < 64) ++dark;
    }
  }
  return dark;
}

// Sign data taken from one session is replayed in a second one with the
// window's re-sign button, confirmed with its OK button, and exported again.
// The page sends the sign data back as it got it, raw in JSON.
TEST_F(SignProgramTest, ReplaysSignDataInASecondSessionWithTheWindowButtons) {
  program_ = StartProgram();
  ASSERT_TRUE(WaitServing());
  const std::string signed_reply = SignAndGet("signMode=1&nImageType=3");
  const std::string source = JsonField(signed_reply, "sourceData");
  ASSERT_GT(source.size(), 40u);
  ASSERT_NE(source.find('+'), std::string::npos) << "the transport's trap is not in this data";
  const auto original = imaging::DecodeImage(signing::Base64DecodeString(
      JsonField(signed_reply, "message").substr(std::string("data:image/png;base64,").size())));
  ASSERT_TRUE(original.has_value());

  const std::string opened = PostJson(
      port(), "/QZPenSign/QZInitialize",
      R"({"width":"600","height":"400","nOrgX":"20","nOrgY":"30","initMode":"1","sourceData":")" + source + "\"}");
  ASSERT_EQ(JsonField(opened, "msgID"), "0") << opened;
  auto probe = WindowProbe::Open();
  ASSERT_TRUE(probe);
  const imaging::Rect area{0, window::kTitleBarHeight, 600, 400 + window::kTitleBarHeight};
  constexpr uint32_t kAreaBackground = 0xE0F8E0;
  // The X server may show the window's earlier contents (the first
  // session's ink) until the new session's area has been painted.
  bool painted = false;
  for (int i = 0; i < 100 && !painted; ++i) {
    if (probe->FindWindowOf(program_->pid())) {
      const WindowPixels pixels = probe->Capture();
      painted = !pixels.rgb.empty() && pixels.At(300, 240) == kAreaBackground && DarkPixelsInArea(pixels, area) == 0;
    }
    if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(painted) << "the window did not show an empty signing area";
  const window::ButtonLayout buttons = window::LayoutButtons(area, 0, /*init_mode=*/1, /*finger_fap=*/0);
  const auto centre_x = [](const imaging::Rect& r) { return (r.left + r.right) / 2; };
  const auto centre_y = [](const imaging::Rect& r) { return (r.top + r.bottom) / 2; };

  ASSERT_TRUE(probe->Click(centre_x(buttons.resign.rect), centre_y(buttons.resign.rect)));
  int dark = 0;
  for (int i = 0; i < 100 && dark == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dark = DarkPixelsInArea(probe->Capture(), area);
  }
  EXPECT_GT(dark, 100) << "the replayed ink does not show in the window";

  ASSERT_TRUE(probe->Click(centre_x(buttons.ok.rect), centre_y(buttons.ok.rect)));
  std::string reply;
  for (int i = 0; i < 100 && JsonField(reply, "msgID") != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reply = Get(port(), "/QZPenSign/QZGetSign?nImageType=3");
  }
  ASSERT_EQ(JsonField(reply, "msgID"), "0") << reply;
  const auto replayed = imaging::DecodeImage(
      signing::Base64DecodeString(JsonField(reply, "message").substr(std::string("data:image/png;base64,").size())));
  ASSERT_TRUE(replayed.has_value());
  ASSERT_EQ(replayed->width(), original->width());
  ASSERT_EQ(replayed->height(), original->height());
  EXPECT_TRUE(std::ranges::equal(replayed->pixels(), original->pixels()))
      << "the replayed signature exports differently";
}

// The whole fingerprint road with our own libraries: the live-scan library
// over the scanner library and its virtual scanner, the image tool library's
// recolouring, and a fingerprint-only session confirmed by the capture.
TEST_F(SignProgramTest, CapturesAFingerprintWithTheVirtualScanner) {
  const fs::path images = sandbox_->dir() / "fingers";
  Child generator(QZ_FPGEN_PATH,
                  {"images", "--out", images.string(), "--fingers", "1", "--impressions", "1", "--height", "288",
                   "--format", "pgm"},
                  sandbox_->env());
  ASSERT_TRUE(generator.WaitExit(std::chrono::seconds(20)));
  sandbox_->UseVirtualScanner(images);
  program_ = StartProgram();
  ASSERT_TRUE(WaitServing());

  const std::string opened = Get(port(), "/QZPenSign/QZInitialize?fingerFap=2&nImageType=3");
  ASSERT_EQ(JsonField(opened, "msgID"), "0") << opened;
  std::string reply;
  for (int i = 0; i < 300 && JsonField(reply, "msgID") != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reply = Get(port(), "/QZPenSign/QZGetSign?nImageType=3");
  }
  ASSERT_EQ(JsonField(reply, "msgID"), "0") << reply;
  const std::string url = JsonField(reply, "message");
  ASSERT_EQ(url.rfind("data:image/png;base64,", 0), 0u) << url.substr(0, 40);
  const auto image = imaging::DecodeImage(signing::Base64DecodeString(url.substr(22)));
  ASSERT_TRUE(image.has_value());
  int red = 0;
  for (const imaging::Argb p : image->pixels()) {
    if (imaging::AlphaOf(p) > 128 && imaging::RedOf(p) > 150 && imaging::GreenOf(p) < 100 && imaging::BlueOf(p) < 100)
      ++red;
  }
  EXPECT_GT(red, 1000) << "no red fingerprint in the exported image";
  // The confirmation closes the session, and its biometric files go with it.
  // The signature is confirmed before the close, so that a page never reads
  // a closed window with nothing confirmed: the close may still be going on.
  const fs::path state = sandbox_->dir() / "state" / "QZTabletSign";
  const auto gone = [&] { return !fs::exists(state / "PlmFgr.bmp") && !fs::exists(state / "vnfinger.png"); };
  for (int i = 0; i < 100 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(gone()) << "a fingerprint file outlived its session";
}

// A line written on the pad, with the sample recognition image installed as
// the program's data file, comes back as its text. The pad (6144 x 3072
// units) maps onto the 600 x 400 signing area, so the line is written in
// area pixels and scaled to pad units.
TEST_F(SignProgramTest, ReadsALineWrittenOnThePad) {
  const fs::path data = sandbox_->program().parent_path().parent_path() / "share" / "QZTabletSign" / "QZ_REC_CN.bin";
  const std::vector<uint8_t> image = recog_image::SampleLineImage();
  std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  const std::u16string text = u"\u4E2D\u5C71\u5927";
  const std::vector<int16_t> trace = recog_image::WriteLine(text, {.left = 60, .top = 120, .size = 100, .gap = 50});
  std::string strokes;
  for (size_t i = 0; i + 1 < trace.size(); i += 2) {
    if (trace[i] == -1) {
      strokes += "\n";
      continue;
    }
    strokes += std::to_string(trace[i] * 6144 / 600) + " " + std::to_string(trace[i + 1] * 3072 / 400) + " 600\n";
  }
  const fs::path strokes_file = sandbox_->dir() / "line.txt";
  std::ofstream(strokes_file) << strokes;
  pad_.reset();  // the pad of the set-up removes its socket as it ends
  pad_ = std::make_unique<Child>(
      QZ_VTABLET_PATH, std::vector<std::string>{"--strokes", strokes_file.string(), "--key", "ok"}, sandbox_->env());
  program_ = StartProgram();
  ASSERT_TRUE(WaitServing());

  const std::string reply = SignAndGet("nImageType=3&recognizeFlag=1", "width=600&height=400&recognizeFlag=1");
  EXPECT_EQ(JsonField(reply, "recognized"), "\u4E2D\u5C71\u5927 ");
}

// Names written on the pad come back as text with the data image the program
// ships. The stroke files are neat synthetic name lines (tools/recogeval
// pad) in pad units; "names.txt" names each file and the name written in it.
// The accuracy over many lines is measured by tools/recogeval; this checks
// the whole road.
TEST_F(SignProgramTest, ReadsNamesWrittenOnThePadWithTheShippedImage) {
  std::ifstream list(fs::path(QZ_NAME_LINES) / "names.txt");
  std::string file, name;
  int lines = 0;
  while (list >> file >> name) {
    program_.reset();
    pad_.reset();  // the pad removes its socket as it ends
    pad_ = std::make_unique<Child>(
        QZ_VTABLET_PATH,
        std::vector<std::string>{"--strokes", (fs::path(QZ_NAME_LINES) / (file + ".txt")).string(), "--key", "ok"},
        sandbox_->env());
    program_ = StartProgram();
    ASSERT_TRUE(WaitServing());
    const std::string reply = SignAndGet("recognizeFlag=1", "width=600&height=400&recognizeFlag=1");
    const std::string text = JsonField(reply, "recognized");
    EXPECT_EQ(text.substr(0, text.find(' ')), name) << file;
    ++lines;
  }
  EXPECT_GE(lines, 3);
}

// The first instance is stopped (as under a debugger), so it cannot end on
// SIGTERM: the second ends it all the same and serves in its place.
TEST_F(SignProgramTest, ASecondInstanceTakesOverFromAStoppedOne) {
  program_ = StartProgram();
  ASSERT_TRUE(WaitServing());
  ASSERT_EQ(kill(program_->pid(), SIGSTOP), 0);
  auto second = std::make_unique<Child>(sandbox_->program().string(), std::vector<std::string>{}, sandbox_->env());
  EXPECT_TRUE(program_->WaitExit(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitServing());
  const std::string opened = Get(port(), "/QZPenSign/QZInitialize");
  EXPECT_EQ(JsonField(opened, "msgID"), "0") << opened;
  Get(port(), "/QZPenSign/QZFinalize");
  second->Stop();
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A closed terminal or session (SIGHUP) ends the program as a stop does: it
// shuts its window down, logs it, exits with 0 and leaves the instance lock
// free for the next start.
TEST_F(SignProgramTest, EndsCleanlyOnSighup) {
  program_ = StartProgram();
  ASSERT_TRUE(WaitServing());
  ASSERT_EQ(kill(program_->pid(), SIGHUP), 0);
  int status = -1;
  ASSERT_TRUE(program_->WaitExit(std::chrono::seconds(10), &status)) << "still running 10 s after SIGHUP";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_NE(ReadText(sandbox_->dir() / "state" / "QZTabletSign" / "QZTabletSignexe.log").find("OnDestroy "),
            std::string::npos);
  const int lock = open((sandbox_->dir() / "run" / "QZTabletSign.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << "the instance lock is still held";
  close(lock);
}

// Standard error says what the program found (here: no font for its texts,
// the system's Chinese fonts left out); --help and --version answer without
// touching the running instance; unusable settings stop it with a reason.
TEST_F(SignProgramTest, SaysWhatItFoundAndWhyItStops) {
  const fs::path fonts = sandbox_->dir() / "fonts.conf";
  std::ofstream(fonts) << "<?xml version=\"1.0\"?><fontconfig>"
                          "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include><selectfont><rejectfont>"
                          "<pattern><patelt name=\"lang\"><string>zh-cn</string></patelt></pattern>"
                          "</rejectfont></selectfont></fontconfig>\n";
  sandbox_->SetVariable("FONTCONFIG_FILE=" + fonts.string());
  const std::string log = (sandbox_->dir() / "program.out").string();
  program_ = sandbox_->StartServing({}, log);
  ASSERT_TRUE(WaitServing());
  const fs::path prefix = sandbox_->program().parent_path().parent_path();
  const std::string start = ReadText(log);
  EXPECT_NE(start.find("QZTabletSign: version 1.0.0, HTTP http://127.0.0.1:" + std::to_string(port()) + "/QZPenSign"),
            std::string::npos)
      << start;
  EXPECT_NE(start.find("state folder " + (sandbox_->dir() / "state" / "QZTabletSign").string()), std::string::npos)
      << start;
  EXPECT_NE(start.find("recognition data "), std::string::npos) << start;
  EXPECT_NE(start.find("live-scan library " + (prefix / "lib" / "libID_FprCap.so").string()), std::string::npos)
      << start;
  EXPECT_NE(start.find(", no installed font covers the window's texts (they show as boxes): install "
                       "fonts-arphic-uming\n"),
            std::string::npos)
      << start;
  EXPECT_NE(ReadText(sandbox_->dir() / "state" / "QZTabletSign" / "QZTabletSignexe.log")
                .find("no installed font covers the window's texts"),
            std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env_changes;
    int exit_code;
    std::string says;
  } cases[] = {
      {{"--help"}, {}, 0, "Usage: QZTabletSign"},
      {{"--version"}, {}, 0, "QZTabletSign 1.0.0"},
      {{}, {"QZ_HTTP_PORT=http"}, 2, "QZ_HTTP_PORT must be a port number from 1 to 65535, not \"http\""},
      {{}, {"QZ_HTTP_PORT=70000"}, 2, "QZ_HTTP_PORT must be a port number"},
      {{}, {"DISPLAY="}, 1, "cannot open a display"},
  };
  const std::string out = (sandbox_->dir() / "other.out").string();
  for (const Case& c : cases) {
    std::vector<std::string> env;
    for (const std::string& variable : sandbox_->env()) {
      const std::string name = variable.substr(0, variable.find('=') + 1);
      const bool replaced = std::any_of(c.env_changes.begin(), c.env_changes.end(),
                                        [&](const std::string& change) { return change.starts_with(name); });
      if (!replaced) env.push_back(variable);
    }
    env.insert(env.end(), c.env_changes.begin(), c.env_changes.end());
    Child other(sandbox_->program().string(), c.args, env, false, out);
    int status = -1;
    ASSERT_TRUE(other.WaitExit(std::chrono::seconds(10), &status)) << c.says;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << c.says << ": status " << status;
    EXPECT_NE(ReadText(out).find(c.says), std::string::npos) << ReadText(out);
  }
  // The first instance is still the one serving.
  EXPECT_FALSE(program_->WaitExit(std::chrono::milliseconds(200)));
  EXPECT_EQ(JsonField(Get(port(), "/QZPenSign/QZGetDeviceStatus"), "msgID"), "0");
}

// An allow-list as administrators write them, with a byte-order mark and
// comments: its origins are served and others refused; a line with a path
// allows its origin, and each line no request can match is logged with its
// reason and counted apart on the start line.
TEST_F(SignProgramTest, ServesTheOriginsOfAnAllowListWithAByteOrderMarkAndComments) {
  sandbox_->WriteAllowList(
      "\xEF\xBB\xBFhttps://sign.example   # the shop\r\n"
      "# http://old.example\r\n"
      "HTTP://Localhost:8080/\r\n"
      "https://\xE4\xBE\x8B\xE5\xAD\x90.example\r\n"
      "https://pay.example/checkout\r\n"
      "ws://sign.example\r\n",
      "http://localhost:8080");
  const std::string out = (sandbox_->dir() / "program.out").string();
  program_ = sandbox_->StartServing({}, out);
  ASSERT_TRUE(WaitServing());

  const struct {
    std::string origin;
    bool served;
  } cases[] = {
      {"https://sign.example", true},         {"http://localhost:8080", true}, {"http://old.example", false},
      {"https://xn--fsqu00a.example", false}, {"https://pay.example", true},
  };
  for (const auto& c : cases) {
    const std::string reply = Get(port(), "/QZPenSign/QZGetDeviceStatus", c.origin);
    EXPECT_EQ(JsonField(reply, "msgID") == "0", c.served) << c.origin << ": " << reply;
  }
  const std::string said = ReadText(out);
  EXPECT_NE(said.find("origins 3 allowed (allowed-origins), 2 line(s) skipped (QZTabletSignexe.log says why)"),
            std::string::npos)
      << said;
  const std::string log = ReadText(sandbox_->dir() / "state" / "QZTabletSign" / "QZTabletSignexe.log");
  const std::string list = sandbox_->allow_list().string();
  for (const std::string& line :
       {"allowed origins: line 4 of " + list +
            " skipped, \"https://\xE4\xBE\x8B\xE5\xAD\x90.example\": a host not in ASCII; write it in",
        "allowed origins: line 5 of " + list +
            " taken in part, \"https://pay.example/checkout\": allows https://pay.example; the path or query",
        "allowed origins: line 6 of " + list + " skipped, \"ws://sign.example\": no page's request names this scheme",
        std::string("allowed origins: 3\n")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
}

// A port another program holds: the log line, a reason on standard error and
// an exit, so that no instance without its HTTP interface holds the lock a
// later start needs.
TEST_F(SignProgramTest, SaysWhenThePortIsTakenAndEnds) {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  const int on = 1;  // as the sandbox, which keeps the port reserved, and the program do
  ASSERT_EQ(setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  const std::string log = (sandbox_->dir() / "program.out").string();
  program_ =
      std::make_unique<Child>(sandbox_->program().string(), std::vector<std::string>{}, sandbox_->env(), false, log);
  int status = -1;
  const bool ended = program_->WaitExit(std::chrono::seconds(15), &status);
  close(holder);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string said = ReadText(log);
  EXPECT_NE(said.find("cannot listen on 127.0.0.1:" + std::to_string(port())), std::string::npos) << said;
  EXPECT_NE(ReadText(sandbox_->dir() / "state" / "QZTabletSign" / "QZTabletSignexe.log").find("StartHttpServer fail"),
            std::string::npos);
}

// The program raises its descriptor limit to the hard one, and keeps its pid
// file private: a symlink put in its place is not written through.
TEST_F(SignProgramTest, StartsWithTheHardDescriptorLimitAndAPrivatePidFile) {
  const fs::path run = sandbox_->dir() / "run";
  const fs::path target = sandbox_->dir() / "elsewhere";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, run / "QZTabletSign.pid");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1024) - 1;  // inherited by the program
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  program_ = StartProgram();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(WaitServing());

  std::ifstream limits("/proc/" + std::to_string(program_->pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;
  EXPECT_EQ(soft, saved.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(saved.rlim_max));

  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  fs::remove(run / "QZTabletSign.pid");
  program_.reset();
  program_ = StartProgram();
  ASSERT_TRUE(WaitServing());
  EXPECT_EQ(fs::status(run / "QZTabletSign.pid").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The address space the process `pid` holds, in bytes.
rlim_t AddressSpaceOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  rlim_t kib = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> kib) break;
  }
  return kib * 1024;
}

// Under a limit on its address space the program loses nothing and serves
// on: a session opened with 32 MiB of sourceData stored is drawn and signed,
// an image too large to be made answers -16 (6000 × 6000: the canvas fits,
// its copy for the encoder does not) and the signature waits, unchanged, for
// a smaller one.
TEST_F(SignProgramTest, UnderAnAddressSpaceLimitNothingIsLostAndItServesOn) {
  program_ = StartProgram();
  ASSERT_TRUE(WaitServing());
  const std::string stored =
      PostForm(port(), "/QZPenSign/QZGetDeviceStatus", "sourceData=" + std::string((size_t{32} << 20) - 64, 'A'));
  ASSERT_EQ(JsonField(stored, "msgID"), "0");
  const rlim_t bytes = AddressSpaceOf(program_->pid()) + (rlim_t{150} << 20);
  const rlimit limit{bytes, bytes};
  ASSERT_EQ(prlimit(program_->pid(), RLIMIT_AS, &limit, nullptr), 0);

  ASSERT_EQ(JsonField(Get(port(), "/QZPenSign/QZInitialize?width=600&height=400"), "msgID"), "0");
  std::string reply;
  for (int i = 0; i < 200 && (reply.empty() || JsonField(reply, "msgID") == "-10"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reply = Get(port(), "/QZPenSign/QZGetSign?nImageType=1&nImageWidth=6000&nImageHeight=6000");
  }
  EXPECT_EQ(JsonField(reply, "msgID"), "-16") << reply.substr(0, 80);
  EXPECT_EQ(JsonField(reply, "message"), "Image Export Error");

  reply = Get(port(), "/QZPenSign/QZGetSign?nImageType=3&nImageWidth=300&nImageHeight=200&signMode=1");
  ASSERT_EQ(JsonField(reply, "msgID"), "0") << reply.substr(0, 80);
  const std::string url = JsonField(reply, "message");
  const auto image =
      imaging::DecodeImage(signing::Base64DecodeString(url.substr(std::strlen("data:image/png;base64,"))));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width(), 300);
  EXPECT_TRUE(HasDarkInk(*image));
  // The failed export left the ink as it was: its sign data states the area.
  const auto sign_data = ink::ParseSignData(signing::Base64DecodeString(JsonField(reply, "sourceData")));
  ASSERT_TRUE(sign_data.has_value());
  EXPECT_EQ(sign_data->header.canvas_width, 600);
  EXPECT_EQ(sign_data->header.canvas_height, 400);
  EXPECT_EQ(JsonField(Get(port(), "/QZPenSign/QZGetSign"), "msgID"), "-15");  // handed over once
  EXPECT_EQ(JsonField(Get(port(), "/QZPenSign/QZGetDeviceStatus"), "msgID"), "0");
  EXPECT_FALSE(program_->WaitExit(std::chrono::milliseconds(100)));
}

TEST_F(SignProgramTest, WithoutTheLiveScanLibraryItStaysUpWithoutHttp) {
  const fs::path bin = sandbox_->dir() / "bare" / "bin";
  fs::create_directories(bin);
  fs::copy_file(QZ_PROGRAM_PATH, bin / "QZTabletSign");
  const std::string log = (sandbox_->dir() / "program.out").string();
  program_ =
      std::make_unique<Child>((bin / "QZTabletSign").string(), std::vector<std::string>{}, sandbox_->env(), false, log);
  EXPECT_FALSE(program_->WaitExit(std::chrono::seconds(2)));
  EXPECT_TRUE(Get(port(), "/QZPenSign/QZGetDeviceStatus").empty());
  // Standard error names the library it tried.
  const std::string said = ReadText(log);
  EXPECT_NE(said.find("live-scan library not loaded (" + (bin.parent_path() / "lib" / "libID_FprCap.so").string()),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("HTTP none (the live-scan library is needed for it)"), std::string::npos) << said;
}

// The install as a packager makes it: `cmake --install` of this build into a
// DESTDIR, under a prefix of its own with a space in it. Exactly the
// deliverables land there; the unit starts a service program of the install,
// and the service programs look for the signing program where the install put
// it. The installed program finds its recognition data and live-scan library
// inside the install, maps nothing from the build tree, and takes a signature.
TEST_F(SignProgramTest, TheInstalledProgramFindsItsPartsAndSigns) {
  const std::string kPrefix = "/opt/QZ install test";
  const testing::TempFolder destdir;
  std::string said;
  ASSERT_TRUE(InstallBuildTree(destdir.path(), kPrefix, &said)) << said;
  const fs::path root = fs::canonical(destdir.path());
  const fs::path prefix = root / fs::path(kPrefix).relative_path();

  std::set<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) installed.insert(fs::relative(entry.path(), prefix).string());
  EXPECT_EQ(installed,
            (std::set<std::string>{"bin/QZTabletSign", "bin/Stylvo", "bin/VnServ", "lib/libID_FprCap.so",
                                   "lib/libLumFPScanAPI.so", "lib/libLumImageTool.so", "lib/libLumImgQ.so",
                                   "lib/systemd/system/QZHTTPServ.service", "lib/udev/rules.d/70-qztablet.rules",
                                   "share/QZTabletSign/65-qztabletsign-simsun.conf", "share/QZTabletSign/ARPHICPL.TXT",
                                   "share/QZTabletSign/QZ_REC_CN.bin", "share/doc/QZTabletSign/http-api.md"}));

  for (const auto& unit : fs::directory_iterator(prefix / "lib/systemd/system")) {
    const std::string text = ReadText(unit.path());
    const std::string key = "\nExecStart=\"";
    const size_t start = text.find(key);
    ASSERT_NE(start, std::string::npos) << text;
    const size_t from = start + key.size();
    const fs::path program = text.substr(from, text.find('"', from) - from);
    EXPECT_EQ(program.parent_path(), fs::path(kPrefix) / "bin") << text;
    EXPECT_TRUE(fs::is_regular_file(root / program.relative_path())) << text;
  }
  for (const char* service : {"VnServ", "Stylvo"}) {
    const std::string said = (sandbox_->dir() / "help.out").string();
    Child help((prefix / "bin" / service).string(), {"--help"}, {}, false, said);
    ASSERT_TRUE(help.WaitExit(std::chrono::seconds(10)));
    EXPECT_NE(ReadText(said).find("\n  " + (prefix / "bin" / "QZTabletSign").string() + "\n"), std::string::npos)
        << ReadText(said);
  }
  // Every installed program says its version; the signing program's help
  // names the reference the install holds.
  const struct {
    const char* program;
    const char* option;
    std::string says;
  } asked[] = {{"VnServ", "--version", "VnServ 1.0.0\n"},
               {"Stylvo", "--version", "Stylvo 1.0.0\n"},
               {"QZTabletSign", "--version", "QZTabletSign 1.0.0\n"},
               {"QZTabletSign", "--help",
                "The HTTP interface: " + (prefix / "share/doc/QZTabletSign/http-api.md").string() + "\n"}};
  for (const auto& c : asked) {
    const std::string said = (sandbox_->dir() / "asked.out").string();
    Child program((prefix / "bin" / c.program).string(), {c.option}, {}, false, said);
    int status = -1;
    ASSERT_TRUE(program.WaitExit(std::chrono::seconds(10), &status)) << c.program;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.program << " " << c.option;
    EXPECT_NE(ReadText(said).find(c.says), std::string::npos) << c.program << " " << c.option << ": " << ReadText(said);
  }

  UseSandbox(std::make_unique<ProgramSandbox>("installed", prefix / "bin" / "QZTabletSign"));
  const std::string log = (sandbox_->dir() / "program.out").string();
  program_ = sandbox_->StartServing({}, log);
  ASSERT_TRUE(WaitServing()) << ReadText(log);
  const std::string start = ReadText(log);
  EXPECT_NE(start.find("recognition data " + (prefix / "share/QZTabletSign/QZ_REC_CN.bin").string() + ","),
            std::string::npos)
      << start;
  EXPECT_NE(start.find("live-scan library " + (prefix / "lib/libID_FprCap.so").string() + ","), std::string::npos)
      << start;
  std::ifstream maps("/proc/" + std::to_string(program_->pid()) + "/maps");
  bool scan_library_installed = false;
  for (std::string line; std::getline(maps, line);) {
    EXPECT_EQ(line.find(QZ_BUILD_DIR "/"), std::string::npos) << line;
    if (line.ends_with((prefix / "lib/libLumFPScanAPI.so").string())) scan_library_installed = true;
  }
  EXPECT_TRUE(scan_library_installed) << "libID_FprCap.so did not load the installed libLumFPScanAPI.so";

  const std::string url = JsonField(SignAndGet("nImageType=3"), "message");
  ASSERT_EQ(url.rfind("data:image/png;base64,", 0), 0u) << url.substr(0, 40);
  const auto image = imaging::DecodeImage(signing::Base64DecodeString(url.substr(22)));
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(HasDarkInk(*image));
}

}  // namespace
}  // namespace qz::app
