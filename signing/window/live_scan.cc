/*
 * Fills a table of capture functions from a loaded library by symbol name and reports how complete
 * it is. Init and Close come first; without both, the other seven are not looked up and stay null.
 */
#include "signing/window/live_scan.h"

namespace qz::window {
namespace {

// F is deduced from the field, so the signature declared in LiveScanApi must match the library's
// function.
template <typename F>
bool Resolve(const platform::SharedLibrary& library, const char* name, F** out) {
  *out = reinterpret_cast<F*>(library.Symbol(name));
  return *out != nullptr;
}

}  // namespace

LiveScanBinding BindLiveScan(const platform::SharedLibrary& library, LiveScanApi* api) {
  *api = {};
  const bool init = Resolve(library, "LIVESCAN_Init", &api->Init);
  const bool close = Resolve(library, "LIVESCAN_Close", &api->Close);
  if (!init || !close) return LiveScanBinding::kNoInitOrClose;
  // &= does not short-circuit: a missing function leaves its own pointer null, and the later ones
  // are still resolved.
  bool all = Resolve(library, "LIVESCAN_GetChannelCount", &api->GetChannelCount);
  all &= Resolve(library, "LIVESCAN_GetMaxImageSize", &api->GetMaxImageSize);
  all &= Resolve(library, "LIVESCAN_GetCaptWindow", &api->GetCaptWindow);
  all &= Resolve(library, "LIVESCAN_SetCaptWindow", &api->SetCaptWindow);
  all &= Resolve(library, "LIVESCAN_BeginCapture", &api->BeginCapture);
  all &= Resolve(library, "LIVESCAN_GetFPBmpData_Red", &api->GetFPBmpData_Red);
  all &= Resolve(library, "LIVESCAN_EndCapture", &api->EndCapture);
  return all ? LiveScanBinding::kBound : LiveScanBinding::kMissingFunction;
}

}  // namespace qz::window
