// A signing window for tests of the HTTP interface: answers what the test sets
// and records the operations called, with the parameters in force at each.
// Safe to use from the server thread while the test thread inspects it.
#ifndef QZ_SIGNING_HTTP_TESTS_FAKE_WINDOW_H_
#define QZ_SIGNING_HTTP_TESTS_FAKE_WINDOW_H_

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "signing/http/param_table.h"
#include "signing/session/session_operations.h"

namespace qz::http {

class FakeWindow : public session::SessionOperations {
 public:
  struct Answers {
    int init_result = 0;
    int device_status = 1;
    bool shown = false;
    bool confirmed = false;
    std::string image_url = "data:image/png;base64,iVBORw0K";
    std::string recognized;
    std::string sign_data;
    bool out_of_memory = false;         // GetDeviceStatus throws std::bad_alloc
    int failed_exports = 0;             // GetSignImageDataUrl cannot make the image this many times
    bool export_out_of_memory = false;  // GetSignImageDataUrl throws std::bad_alloc once
    bool sign_data_refused = false;
    bool opens_a_descriptor = false;  // InitializeSignSession opens a file, as for the pad, and answers -3 without one
  };

  explicit FakeWindow(session::RequestParamStore& params) : params_(params) {}

  void Set(const Answers& answers) {
    std::lock_guard lock(mutex_);
    answers_ = answers;
  }
  Answers answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The image type handed to the last GetSignImageDataUrl.
  uint32_t image_type_at_export() const {
    std::lock_guard lock(mutex_);
    return image_type_at_export_;
  }
  // Makes the next TakeSignConfirmation close the session first, as a close on
  // another thread may do while a request runs.
  void CloseWhenConfirmationIsTaken() {
    std::lock_guard lock(mutex_);
    close_on_take_ = true;
  }
  // Makes GetDeviceStatus wait until Release(), holding the server
  // thread as a long command does; Holding() tells whether it waits.
  void HoldStatus() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  bool Holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    released_.notify_all();
  }
  // The parameters the last InitializeSignSession would open with: those in
  // force with the request's own applied.
  session::RequestParams params_at_initialize() const {
    std::lock_guard lock(mutex_);
    return params_at_initialize_;
  }

  // As the window does, the request's values come into force unless the open
  // is refused (-13, -14).
  int InitializeSignSession(const session::ParamChange& request) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("InitializeSignSession");
    params_at_initialize_ = params_.Snapshot();
    if (request) request(params_at_initialize_);
    if (answers_.opens_a_descriptor) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return -3;
      ::close(fd);
    }
    const int result = answers_.init_result;
    if (result != -13 && result != -14) params_.Update([&](session::RequestParams& p) { p = params_at_initialize_; });
    if (result == 0) answers_.shown = params_at_initialize_.showDialog != 0;
    return result;
  }
  void OnBnClickedBtnClo() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("OnBnClickedBtnClo");
    answers_.shown = false;
    params_.ResetAfterSessionClose();
  }
  void ClearSign() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("ClearSign");
    answers_.confirmed = false;
  }
  int GetDeviceStatus() override {
    std::unique_lock lock(mutex_);
    calls_.push_back("GetDeviceStatus");
    holding_ = hold_;
    released_.wait(lock, [this] { return !hold_; });
    holding_ = false;
    if (answers_.out_of_memory) throw std::bad_alloc();
    return answers_.device_status;
  }
  bool IsWindowShown() override { return Record("IsWindowShown").shown; }
  void ResetSignConfirmation() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("ResetSignConfirmation");
    answers_.confirmed = false;
  }
  bool IsSignConfirmed() override { return Record("IsSignConfirmed").confirmed; }
  bool TakeSignConfirmation() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("TakeSignConfirmation");
    if (close_on_take_) params_.ResetAfterSessionClose();
    const bool was = answers_.confirmed;
    answers_.confirmed = false;
    return was;
  }
  void RestoreSignConfirmation() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("RestoreSignConfirmation");
    answers_.confirmed = true;
  }
  bool IsSignDataRefused() override { return Record("IsSignDataRefused").sign_data_refused; }
  std::optional<std::string> GetSignImageDataUrl(const session::RequestParams& request) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("GetSignImageDataUrl");
    image_type_at_export_ = request.nImageType;
    if (answers_.export_out_of_memory) {
      answers_.export_out_of_memory = false;
      throw std::bad_alloc();
    }
    if (answers_.failed_exports > 0) {
      --answers_.failed_exports;
      return std::nullopt;
    }
    return answers_.image_url;
  }
  std::string GetRecognizedText(const session::RequestParams&) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("GetRecognizedText");
    params_.Update([](session::RequestParams& p) {
      p.recognizeFlag = 0;
      p.maxCandNum = 1;
    });
    return answers_.recognized;
  }
  std::string GetSignDataBase64() override { return Record("GetSignDataBase64").sign_data; }

 private:
  Answers Record(const char* call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return answers_;
  }

  session::RequestParamStore& params_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  bool holding_ = false;
  Answers answers_;
  std::vector<std::string> calls_;
  session::RequestParams params_at_initialize_;
  uint32_t image_type_at_export_ = 0;
  bool close_on_take_ = false;
};

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_TESTS_FAKE_WINDOW_H_
