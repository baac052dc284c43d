// QZTabletSign: the signing program. It keeps one hidden signing window with
// its tablet driver and ink engine, binds the live-scan capture library, and serves the local HTTP interface through
// which web pages open signing sessions and fetch the signatures. It runs
// until it is terminated.
//
// QZ_HTTP_PORT, read once at start, moves the HTTP interface off its port for
// tests; nothing a page sends can change it. The origins allowed to use the
// interface may be listed in "allowed-origins" (http/origin_policy.h).
// Standard error says what the program found at start and why it stops; the
// logs are in the state folder.
#include <fontconfig/fontconfig.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "platform/config_files.h"
#include "platform/heap_tuning.h"
#include "platform/open_file_limit.h"
#include "platform/shared_library.h"
#include "platform/xdg.h"
#include "signing/app/font_coverage.h"
#include "signing/app/single_instance.h"
#include "signing/app/start_options.h"
#include "signing/common/app_log.h"
#include "signing/http/http_server.h"
#include "signing/http/origin_list.h"
#include "signing/ink/ink_engine.h"
#include "signing/tablet/presence_scan.h"
#include "signing/tablet/tablet.h"
#include "signing/tablet/tablet_driver.h"
#include "signing/window/engine_recognizer.h"
#include "signing/window/gtk_sign_window.h"
#include "signing/window/live_scan.h"
#include "signing/window/sign_window.h"

namespace qz::app {
namespace {

using signing::WriteAppLog;

constexpr char kFontAliasFile[] = "65-qztabletsign-simsun.conf";
constexpr auto kBindRetryFor = std::chrono::seconds(5);

std::filesystem::path DataDir() {
  const auto exe = platform::ProgramPath();
  if (!exe) return {};
  return exe->parent_path().parent_path() / "share" / "QZTabletSign";
}

// Before the toolkit opens its first font.
void LoadFontAliases() {
  const std::filesystem::path file = DataDir() / kFontAliasFile;
  if (!FcConfigParseAndLoad(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue)) {
    WriteAppLog("font aliases not loaded");
  }
}

// The characters of the window's buttons, titles and prompts.
constexpr char kWindowTexts[] =
    "确定重签采集指纹关闭重现笔迹书写完毕后点“确定”！书写并请按手指先签名再已满，或失败数据有误无法板断开连接打插拔";
constexpr char kNoFontSaid[] = "no installed font covers the window's texts (they show as boxes): install fonts-arphic-uming";

constexpr char kLiveScanLibrary[] = "libID_FprCap.so";

void Say(const std::string& text) {
  std::fprintf(stderr, "QZTabletSign: %s\n", text.c_str());
}

std::string PathOrNone(const std::optional<std::filesystem::path>& path) {
  return path ? path->string() : std::string("none");
}

void ShowMessageBox(const char* text, const char* caption) {
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title(GTK_WINDOW(box), caption);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

// The origins an administrator or an installer allowed, if any list exists;
// the first lines skipped or taken in part are logged with their reasons, and
// every line skipped is counted in `*skipped`.
http::OriginPolicy LoadOriginPolicy(size_t* skipped) {
  *skipped = 0;
  std::vector<std::optional<http::OriginList>> lists;
  for (const platform::ConfigFile& file : platform::ReadConfigFiles(http::kAllowedOriginsFile)) {
    if (!file.text) {
      WriteAppLog("allowed origins unreadable, nothing allowed by " + file.path.string());
      lists.emplace_back();
      continue;
    }
    http::OriginList list = http::ReadOriginList(*file.text);
    for (const std::string& line : http::OriginListLogLines(list, file.path.string())) WriteAppLog(line);
    *skipped += list.skipped;
    lists.push_back(std::move(list));
  }
  http::OriginPolicy policy = http::OriginPolicy::FromLists(lists);
  if (policy.restricted()) WriteAppLog("allowed origins: " + std::to_string(policy.size()));
  return policy;
}

// The bind is retried while an instance that was just ended releases the port.
std::unique_ptr<http::HttpServer> StartServer(session::SessionOperations& window, session::RequestParamStore& params,
                                              uint16_t port, http::OriginPolicy origins) {
  http::HttpServerOptions options;
  options.port = port;
  options.origins = std::move(origins);
  const auto give_up = std::chrono::steady_clock::now() + kBindRetryFor;
  for (;;) {
    if (auto server = http::StartHttpServer(window, params, options)) return server;
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  WriteAppLog("StartHttpServer fail", options.port);
  Say("cannot listen on 127.0.0.1:" + std::to_string(options.port) + " (is another program using the port?)");
  return nullptr;
}

gboolean Quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

int Run(int argc, char** argv) {
  const StartOptions start = ParseStartOptions(argc, argv, std::getenv(kPortVariable), http::kPenSignPort);
  switch (start.action) {
    case StartOptions::Action::kHelp:
      std::fputs(UsageText(http::kPenSignPort, HttpReferenceBeside(platform::ProgramPath().value_or(std::filesystem::path()))).c_str(), stdout);
      return 0;
    case StartOptions::Action::kVersion:
      std::printf("QZTabletSign %s\n", QZ_VERSION);
      return 0;
    case StartOptions::Action::kError:
      Say(start.error);
      return 2;
    case StartOptions::Action::kRun:
      break;
  }
  signing::TrimAppLog();
  // Every client of the HTTP interface holds a descriptor while it is served.
  if (!platform::RaiseOpenFileLimit()) WriteAppLog("open file limit not raised", errno);
  platform::KeepLargeBuffersInHeap();
  LoadFontAliases();
  const bool fonts_cover = SomeFontCovers(kWindowTexts);
  if (!fonts_cover) WriteAppLog(kNoFontSaid);
  if (!gtk_init_check(&argc, &argv)) {
    WriteAppLog("no display");
    Say("cannot open a display: set DISPLAY (or WAYLAND_DISPLAY), or start it under xvfb-run");
    return 1;
  }
  const TakeOver instance = TakeOverRunningInstance();
  if (instance.outcome == TakeOver::Outcome::kNotTakenOver) {
    Say("not started: " + instance.error);
    return 1;
  }

  window::GtkSignWindow host;
  session::RequestParamStore params;
  tablet::TabletDriver driver(tablet::SystemTabletOptions());
  const std::unique_ptr<tablet::UsbPresence> presence = tablet::MakeSystemUsbPresence();
  ink::InkEngine ink;
  window::DriverTabletPort tablet(driver, *presence);
  window::EngineRecognizer recognizer(window::EngineRecognizer::DefaultDataPaths());
  base::RealSleeper sleeper;

  window::SignWindowDeps deps;
  deps.params = &params;
  deps.tablet = &tablet;
  deps.ink = &ink;
  deps.make_canvas = window::GtkSignWindow::MakeAreaCanvas;
  deps.host = &host;
  deps.recognizer = &recognizer;
  deps.sleeper = &sleeper;
  deps.screen = window::GtkSignWindow::PrimaryScreen();
  if (const auto lib_dir = platform::ProgramLibDir()) deps.image_tool_library = *lib_dir / "libLumImageTool.so";
  if (const auto state = platform::StateDir()) deps.finger_folder = *state;

  std::string error;
  std::unique_ptr<platform::SharedLibrary> live_scan =
      platform::SharedLibrary::OpenInProgramLibDir(kLiveScanLibrary, &error);
  bool bound = false;
  std::string live_scan_state;
  if (!live_scan) {
    ShowMessageBox("加载动态库ID_FprCap.dll失败", "采集指纹失败");
    live_scan_state = "not loaded (" + error + ")";
  } else {
    live_scan_state = live_scan->path().string();
    switch (window::BindLiveScan(*live_scan, &deps.live_scan)) {
      case window::LiveScanBinding::kBound:
        bound = true;
        break;
      case window::LiveScanBinding::kMissingFunction:
        WriteAppLog("定位动态库ID_FprCap.dll接口失败");
        live_scan_state += " lacks a capture function";
        break;
      case window::LiveScanBinding::kNoInitOrClose:
        live_scan_state += " lacks its init or close function";
        break;
    }
  }

  window::SignWindow session(deps);
  host.Attach(&session);
  std::unique_ptr<http::HttpServer> server;
  size_t origin_lines_skipped = 0;
  http::OriginPolicy origins = LoadOriginPolicy(&origin_lines_skipped);
  std::string origin_state =
      origins.restricted() ? std::to_string(origins.size()) + " allowed (allowed-origins)" : std::string("any");
  if (origin_lines_skipped > 0) {
    origin_state +=
        ", " + std::to_string(origin_lines_skipped) + " line(s) skipped (" + signing::kAppLogName + " says why)";
  }
  if (bound) {
    server = StartServer(session, params, start.port, std::move(origins));
    // An instance without its port would only hold the lock that a later
    // start needs to replace the one that serves.
    if (!server) {
      host.Shutdown();
      return 1;
    }
  }
  const std::string http_state = server ? "http://127.0.0.1:" + std::to_string(server->port()) + "/QZPenSign"
                                        : std::string("none (the live-scan library is needed for it)");
  Say(std::string("version ") + QZ_VERSION + ", HTTP " + http_state + ", state folder " +
      PathOrNone(platform::StateDir()) + ", recognition data " + PathOrNone(recognizer.FindDataImage()) +
      ", live-scan library " + live_scan_state + ", origins " + origin_state + (fonts_cover ? "" : ", ") +
      (fonts_cover ? "" : kNoFontSaid));

  g_unix_signal_add(SIGTERM, Quit, nullptr);
  g_unix_signal_add(SIGINT, Quit, nullptr);
  g_unix_signal_add(SIGHUP, Quit, nullptr);  // a closed terminal or session ends it as a stop does
  gtk_main();

  host.Shutdown();
  server.reset();
  return 0;
}

}  // namespace
}  // namespace qz::app

int main(int argc, char** argv) {
  return qz::app::Run(argc, argv);
}
