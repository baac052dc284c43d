// vtablet: plays a signature tablet on the virtual tablet's socket, so the
// signing program can run without hardware. Start it, then run the program
// with QZ_VIRTUAL_TABLET set to the same "<product id>:<socket path>".
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "signing/tablet/virtual_tablet_setting.h"
#include "tools/vtablet/pad_server.h"
#include "tools/vtablet/strokes.h"

namespace {

// Set by the signal handler and read by the serving loop, which also hands it to ServeOne. The
// handler does nothing but this store.
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

// Returns the exit code 2, so main can leave with "return Usage()".
int Usage() {
  std::fprintf(stderr,
               "usage: vtablet [--strokes FILE | --signature] [--key ok|clear|third]... [--rate REPORTS_PER_S]\n"
               "               [--refuse N] [--once] [PRODUCT_ID:SOCKET_PATH]\n"
               "Without PRODUCT_ID:SOCKET_PATH the value of QZ_VIRTUAL_TABLET is used.\n"
               "Products: 5A31 5A32 5B07 5B14 (display pad) 5C20. A stroke file has one\n"
               "\"x y pressure\" point per line and an empty line after each stroke.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qz;
  std::string setting_text;
  std::string strokes_file;
  vtablet::PlayScript script;
  int refusals = 0;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that lacks its value matches none of the branches that need one and ends in Usage.
    const bool has_value = i + 1 < argc;
    if (arg == "--strokes" && has_value) {
      strokes_file = argv[++i];
    } else if (arg == "--signature") {
      // An empty file name stands for the generated signature, so the later of --strokes and
      // --signature wins.
      strokes_file.clear();
    } else if (arg == "--key" && has_value) {
      const std::string key = argv[++i];
      if (key == "ok") script.keys.push_back(tablet::kPadKeyOk);
      else if (key == "clear") script.keys.push_back(tablet::kPadKeyClear);
      else if (key == "third") script.keys.push_back(tablet::kPadKeyThird);
      else return Usage();
    } else if (arg == "--rate" && has_value) {
      script.reports_per_second = std::atoi(argv[++i]);
      // Text that is not a number gives 0 from atoi and is turned away here as well.
      if (script.reports_per_second <= 0) return Usage();
    } else if (arg == "--refuse" && has_value) {
      // Zero or a negative count means no refusals, because the simulator tests for a count above
      // 0.
      refusals = std::atoi(argv[++i]);
    } else if (arg == "--once") {
      once = true;
    } else if (!arg.empty() && arg[0] != '-' && setting_text.empty()) {
      setting_text = arg;
    } else {
      return Usage();
    }
  }
  // The command line takes precedence over the environment variable. If both are empty, the parser
  // gets an empty string.
  if (setting_text.empty()) {
    const char* value = std::getenv(tablet::kVirtualTabletVariable);
    if (value != nullptr) setting_text = value;
  }
  auto setting = tablet::ParseVirtualTabletSetting(setting_text);
  if (!setting) return Usage();

  const tablet::SupportedTablet& model = *setting->tablet;
  if (strokes_file.empty()) {
    script.strokes = vtablet::TestSignature(model.max_x, model.max_y);
  } else {
    std::ifstream file(strokes_file);
    if (!file) {
      std::fprintf(stderr, "vtablet: cannot read %s\n", strokes_file.c_str());
      return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::string error;
    auto strokes = vtablet::ParseStrokes(text.str(), &error);
    if (!strokes) {
      std::fprintf(stderr, "vtablet: %s: %s\n", strokes_file.c_str(), error.c_str());
      return 1;
    }
    script.strokes = std::move(*strokes);
  }

  // Zeroed flags leave out SA_RESTART, so a signal can interrupt a blocking call with EINTR
  // instead of the call being resumed after g_stop is set.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::string error;
  auto server = vtablet::PadServer::Listen(setting->socket_path, &error);
  if (!server) {
    std::fprintf(stderr, "vtablet: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "vtablet: product %04X listening on %s\n", model.product_id, setting->socket_path.c_str());
  auto note = [](const std::string& line) { std::fprintf(stderr, "vtablet: got %s\n", line.c_str()); };
  do {
    // Each connection gets a fresh pad: sign mode, texts and command count start over, and the
    // refusals are armed again. With --refuse 1, the first command the pad answers is refused on
    // every connection.
    vtablet::PadSimulator pad(model);
    pad.RefuseNext(refusals);
    if (!server->ServeOne(pad, script, &g_stop, note)) {
      std::fprintf(stderr, "vtablet: socket error: %s\n", std::strerror(errno));
      return 1;
    }
    // Printed once the connection is over, since the pad and its texts are gone on the next round.
    for (const std::string& text : pad.texts()) std::fprintf(stderr, "vtablet: pad shows \"%s\"\n", text.c_str());
  } while (!once && !g_stop);
  return 0;
}
