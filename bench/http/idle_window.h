// A window for the HTTP benchmarks: no session ever opens and no signature
// waits. Each benchmark overrides the one or two operations it times.
#ifndef QZ_BENCH_HTTP_IDLE_WINDOW_H_
#define QZ_BENCH_HTTP_IDLE_WINDOW_H_

#include <optional>
#include <string>

#include "signing/session/session_operations.h"

namespace qz::http {

class IdleWindow : public session::SessionOperations {
 public:
  int InitializeSignSession(const session::ParamChange&) override { return -13; }
  void OnBnClickedBtnClo() override {}
  void ClearSign() override {}
  int GetDeviceStatus() override { return 1; }
  bool IsWindowShown() override { return false; }
  void ResetSignConfirmation() override {}
  bool IsSignConfirmed() override { return false; }
  bool TakeSignConfirmation() override { return false; }
  void RestoreSignConfirmation() override {}
  bool IsSignDataRefused() override { return false; }
  std::optional<std::string> GetSignImageDataUrl(const session::RequestParams&) override { return "no Sign"; }
  std::string GetRecognizedText(const session::RequestParams&) override { return {}; }
  std::string GetSignDataBase64() override { return {}; }
};

}  // namespace qz::http

#endif  // QZ_BENCH_HTTP_IDLE_WINDOW_H_
