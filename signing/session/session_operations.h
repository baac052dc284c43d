// What a signing session offers to the commands that drive it: the signing
// window implements it, the HTTP interface calls it. Every call returns when
// the operation has finished. The window reads the request parameters it
// needs from the RequestParamStore it shares with the caller.
#ifndef QZ_SIGNING_SESSION_SESSION_OPERATIONS_H_
#define QZ_SIGNING_SESSION_SESSION_OPERATIONS_H_

#include <optional>
#include <string>

#include "signing/session/request_params.h"

namespace qz::session {

class SessionOperations {
 public:
  virtual ~SessionOperations() = default;

  // Opens a signing session with the parameters in force after `request`
  // (this request's own values, may be empty) is applied: 0 opened, -1 no
  // supported tablet, -3 the tablet did not open, -13 a session is open or the
  // window is shown, -14 fingerFap outside -1..2. A refused open (-13, -14)
  // leaves the values in force as they were; a failed or refused one leaves a
  // confirmed signature waiting, which only a session that opens drops.
  virtual int InitializeSignSession(const ParamChange& request) = 0;

  // Closes the session: hides the window, stops pen reading and capture,
  // closes the tablet and resets the parameters to their after-close values.
  virtual void OnBnClickedBtnClo() = 0;

  // Clears the open session's signature and re-arms pen reading; with no
  // session open it does nothing (a confirmed signature stays).
  virtual void ClearSign() = 0;

  // 1 when a supported tablet is attached, else 0.
  virtual int GetDeviceStatus() = 0;

  // Whether the signing window is shown on screen.
  virtual bool IsWindowShown() = 0;

  // Drops a signature that was not fetched: its confirmation and, while no
  // session is open, its ink and fingerprint.
  virtual void ResetSignConfirmation() = 0;

  // Whether a confirmed signature waits to be fetched.
  virtual bool IsSignConfirmed() = 0;

  // Consumes the confirmation: returns whether one was there and clears it,
  // in one step.
  virtual bool TakeSignConfirmation() = 0;

  // Puts back a confirmation taken for a result that could not be made, so a
  // later request can fetch the signature.
  virtual void RestoreSignConfirmation() = 0;

  // Whether the open session replays sign data that it refused (missing,
  // malformed or more than a session records): its replay cannot draw.
  virtual bool IsSignDataRefused() = 0;

  // The confirmed signature as an image data URL, or "no Sign" without ink;
  // nullopt when the image cannot be made (out of memory, an encoder failed).
  // `request` is the parameter table as the current request left it: a
  // session close on another thread may have reset the shared table since.
  virtual std::optional<std::string> GetSignImageDataUrl(const RequestParams& request) = 0;

  // The recognised text (UTF-8), possibly empty; ends the recognition request
  // (recognizeFlag 0, maxCandNum 1) once the engine has run. `request` as above.
  virtual std::string GetRecognizedText(const RequestParams& request) = 0;

  // The sign data as Base64, or empty.
  virtual std::string GetSignDataBase64() = 0;
};

}  // namespace qz::session

#endif  // QZ_SIGNING_SESSION_SESSION_OPERATIONS_H_
