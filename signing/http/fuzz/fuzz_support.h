// Shared set-up of the HTTP fuzz targets.
#ifndef QZ_SIGNING_HTTP_FUZZ_FUZZ_SUPPORT_H_
#define QZ_SIGNING_HTTP_FUZZ_FUZZ_SUPPORT_H_

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "signing/http/param_table.h"

namespace qz::http {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Points the application log at a folder that cannot exist, so commands run
// by a fuzz target write nothing to disk.
inline void DisableAppLog() {
  static const bool done = ::setenv("XDG_STATE_HOME", "/dev/null/qz_http_fuzz", 1) == 0;
  (void)done;
}

// Properties every parameter table keeps, whatever the input.
inline void CheckParams(const session::RequestParams& params) {
  if (params.setText.highest_index < -1 || params.setText.highest_index >= session::kSetTextItemCount) std::abort();
}

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_FUZZ_FUZZ_SUPPORT_H_
