// The request parameter table: the names of the session's values as requests
// send them. The table has 24 entries tried in a fixed order; a key sets every
// entry whose name it contains, converting the value text by the entry's type.
// Texts are bounded to their use.
#ifndef QZ_SIGNING_HTTP_PARAM_TABLE_H_
#define QZ_SIGNING_HTTP_PARAM_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "signing/session/request_params.h"

namespace qz::http {

// The most a short text keeps (a title, a pad text, a name), in UTF-8 bytes
// after URL decoding; a longer one is cut at a character boundary. The long
// texts (sourceData, backPage) are bounded by the request body alone.
inline constexpr size_t kShortTextLimit = 4096;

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
  using P = session::RequestParams;
  // std::monostate: the entry matches keys and stores nothing.
  using Target = std::variant<std::monostate, uint32_t P::*, int32_t P::*, session::SharedWideText P::*,
                              session::SharedBytes P::*, session::SetTextItems P::*>;
  std::string_view name;
  Target target;
  ParamType type;
  // An unsigned number above it is stored as it (a negative one reads as a
  // large number and so too).
  uint32_t ceiling = UINT32_MAX;
};

inline constexpr int kParamEntryCount = 24;

// The 24 entries in the order they are tried.
extern const std::array<ParamEntry, kParamEntryCount> kParamTable;

// Gives `value` to every entry whose name occurs in `key` (case-sensitive), in
// table order, converted by the entry's type. Keys that name no entry are
// ignored; nothing here fails.
void ApplyRequestParam(session::RequestParams& params, std::string_view key, std::string_view value);

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_PARAM_TABLE_H_
