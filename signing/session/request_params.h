// The values of a signing session: every setting arrives as an HTTP request
// parameter and lands in one RequestParams. The values live in one
// RequestParamStore: the HTTP thread writes it, the signing window's threads
// read consistent snapshots. Texts are shared between copies, so a snapshot
// costs the same whatever was sent.
#ifndef QZ_SIGNING_SESSION_REQUEST_PARAMS_H_
#define QZ_SIGNING_SESSION_REQUEST_PARAMS_H_

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "signing/session/shared_text.h"

namespace qz::session {

// One text shown on the display pad's screen.
struct SetTextItem {
  int32_t x = 0;
  int32_t y = 0;
  SharedWideText text;
};

inline constexpr int kSetTextItemCount = 100;

struct SetTextItems {
  std::array<SetTextItem, kSetTextItemCount> items;
  int32_t highest_index = -1;  // highest index written so far, -1 when none
};

// The values, initialised to what they are once the signing window exists.
// Numbers of type 0 and 4 are stored unsigned; readers that give them a sign
// (fingerFap -1, width -5) reinterpret the 32 bits. Nothing reads `callback`
// (the JSONP name comes from the query) or `imgpath`: their entries match
// keys and store nothing.
struct RequestParams {
  SharedWideText nLogo;
  uint32_t nPenwidth = 2;
  int32_t nOrgX = -1;
  int32_t nOrgY = -1;
  uint32_t width = 500;
  uint32_t height = 300;
  uint32_t nImageType = 3;
  uint32_t nImageWidth = 0;
  uint32_t nImageHeight = 0;
  uint32_t pencolor = 0xFF000000;
  uint32_t backcolor = 0xE0F8E0;
  uint32_t bordercolor = 0xFF0000;
  uint32_t showDialog = 1;
  uint32_t maxCandNum = 1;
  uint32_t recognizeFlag = 0;
  // What recognizeFlag returns to once a flag outside 0 and 1 has been
  // answered (-17): the flag in force before the bad one came.
  uint32_t recognizeFlagAfterError = 0;
  uint32_t fingerFap = 0;
  SharedBytes sourceData;
  int32_t initMode = 0;
  int32_t signMode = 0;
  uint32_t titleType = 0;
  SharedBytes backPage;
  SetTextItems setText;
};

// Returns the values to what a closed session leaves: recognizeFlag is kept;
// the setText items are emptied, so no signer's texts reach the next pad.
void ResetAfterSessionClose(RequestParams& params);

// A change a request makes to the values.
using ParamChange = std::function<void(RequestParams&)>;

// The process's one parameter table, behind a mutex.
class RequestParamStore {
 public:
  RequestParams Snapshot() const;

  // Runs `change` on the values under the lock; `change` must not call back
  // into the store.
  void Update(const ParamChange& change);

  // ResetAfterSessionClose under the lock (the close of a session).
  void ResetAfterSessionClose();

 private:
  mutable std::mutex mutex_;
  RequestParams params_;
};

}  // namespace qz::session

#endif  // QZ_SIGNING_SESSION_REQUEST_PARAMS_H_
