// Which web origins may use the HTTP interface. By default every origin may,
// and every reply says so ("Access-Control-Allow-Origin:*"): pages in the
// field rely on it. An administrator or an installer may list the origins
// allowed, one a line, in files named "allowed-origins" (read at start; see
// platform/config_files.h and origin_list.h). With a list, a request is
// served only when its Origin header names a listed origin, or, without an
// Origin header, when its Referer's origin is listed (a script tag's JSONP
// request sends no Origin); a request with neither is refused, as a page can
// suppress its Referer. The reply to a served request names its origin in
// place of "*".
#ifndef QZ_SIGNING_HTTP_ORIGIN_POLICY_H_
#define QZ_SIGNING_HTTP_ORIGIN_POLICY_H_

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "signing/http/origin_list.h"
#include "signing/http/request_context.h"

namespace qz::http {

inline constexpr char kAllowedOriginsFile[] = "allowed-origins";
inline constexpr char kAnyOrigin[] = "*";

class OriginPolicy {
 public:
  // Any origin.
  OriginPolicy() = default;

  // The origins of the lists given (those of the files that exist). A list
  // that could not be read (nullopt) allows nothing, as an empty one.
  static OriginPolicy FromLists(const std::vector<std::optional<OriginList>>& lists);

  bool restricted() const { return restricted_; }
  size_t size() const { return allowed_.size(); }

  // The origin the reply to `request` names: kAnyOrigin without a list, else
  // the request's listed origin; nullopt when the request is refused.
  std::optional<std::string> ReplyOrigin(const HttpRequest& request) const;

 private:
  bool restricted_ = false;
  std::set<std::string> allowed_;
};

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_ORIGIN_POLICY_H_
