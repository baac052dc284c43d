// The request parameter table: every setting of a signing session arrives as
// an HTTP request parameter and lands here. The table has 24 entries tried in
// a fixed order; a key sets every entry whose name it contains. The values
// live in one RequestParamStore: the HTTP thread writes it, the signing
// window's threads read consistent snapshots. Texts are bounded to their use
// and shared between copies, so a snapshot costs the same whatever was sent.
#ifndef QZ_SIGNING_HTTP_REQUEST_PARAMS_H_
#define QZ_SIGNING_HTTP_REQUEST_PARAMS_H_

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "signing/http/shared_text.h"

namespace qz::http {

// The most a short text keeps (a title, a pad text, a name), in UTF-8 bytes
// after URL decoding; a longer one is cut at a character boundary. The long
// texts (sourceData, backPage) are bounded by the request body alone.
inline constexpr size_t kShortTextLimit = 4096;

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
  uint32_t fingerFap = 0;
  SharedBytes sourceData;
  int32_t initMode = 0;
  int32_t signMode = 0;
  uint32_t titleType = 0;
  SharedBytes backPage;
  SetTextItems setText;
};

// How an entry converts its value text.
enum class ParamType {
  kUnsigned = 0,     // strtod, truncated to 64 bits, low 32 bits kept
  kSigned = 1,       // strtod, truncated to int32
  kWideText = 2,     // UrlDecode (short text), then UTF-8 to UTF-16
  kByteText = 3,     // UrlDecode (long text)
  kHexNumber = 4,    // strtoul base 16, 32-bit
  kIndexedText = 5,  // the setText items
};

struct ParamEntry {
  // std::monostate: the entry matches keys and stores nothing.
  using Target =
      std::variant<std::monostate, uint32_t RequestParams::*, int32_t RequestParams::*, SharedWideText RequestParams::*,
                   SharedBytes RequestParams::*, SetTextItems RequestParams::*>;
  std::string_view name;
  Target target;
  ParamType type;
};

inline constexpr int kParamEntryCount = 24;

// The 24 entries in the order they are tried.
extern const std::array<ParamEntry, kParamEntryCount> kParamTable;

// Gives `value` to every entry whose name occurs in `key` (case-sensitive), in
// table order, converted by the entry's type. Keys that name no entry are
// ignored; nothing here fails.
void ApplyRequestParam(RequestParams& params, std::string_view key, std::string_view value);

// Returns the values to what a closed session leaves: recognizeFlag and the
// setText items are kept, the setText index is reset.
void ResetAfterSessionClose(RequestParams& params);

// The process's one parameter table, behind a mutex.
class RequestParamStore {
 public:
  RequestParams Snapshot() const;

  // Runs `change` on the values under the lock; `change` must not call back
  // into the store.
  void Update(const std::function<void(RequestParams&)>& change);

  // ResetAfterSessionClose under the lock (the close of a session).
  void ResetAfterSessionClose();

 private:
  mutable std::mutex mutex_;
  RequestParams params_;
};

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_REQUEST_PARAMS_H_
