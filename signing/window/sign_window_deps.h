// What a signing window is built from: the shared request parameters, the
// tablet, the ink engine, the on-screen host, the recogniser, the capture
// library, the canvases and the clocks. The program hands in its own objects,
// tests their fakes.
#ifndef QZ_SIGNING_WINDOW_SIGN_WINDOW_DEPS_H_
#define QZ_SIGNING_WINDOW_SIGN_WINDOW_DEPS_H_

#include <filesystem>

#include "base/clock.h"
#include "signing/ink/ink_engine.h"
#include "signing/session/request_params.h"
#include "signing/window/area_picture.h"
#include "signing/window/line_recognizer.h"
#include "signing/window/live_scan.h"
#include "signing/window/session_geometry.h"
#include "signing/window/tablet_port.h"
#include "signing/window/window_host.h"

namespace qz::window {

struct SignWindowDeps {
  session::RequestParamStore* params = nullptr;
  TabletPort* tablet = nullptr;
  ink::InkEngine* ink = nullptr;  // the signature of every session
  WindowHost* host = nullptr;
  LineRecognizer* recognizer = nullptr;
  LiveScanApi live_scan;      // bound functions of the capture library
  CanvasFactory make_canvas;  // the area's canvases, of a kind the host can paint
  base::Sleeper* sleeper = nullptr;
  base::Clock* clock = nullptr;  // the system clock when null
  imaging::Rect screen;          // the primary screen
  // The image tool library (absolute path) that turns fingerprints red.
  std::filesystem::path image_tool_library;
  // Where "PlmFgr.bmp" and "vnfinger.png" are written (the private state
  // folder) for the time of a session; empty when there is none, and then no
  // fingerprint is captured.
  std::filesystem::path finger_folder;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_SIGN_WINDOW_DEPS_H_
