/*
 * Merges the origin lists into one set and decides from a request's headers which origin its reply
 * names, or that it is refused.
 */
#include "signing/http/origin_policy.h"

namespace qz::http {

OriginPolicy OriginPolicy::FromLists(const std::vector<std::optional<OriginList>>& lists) {
  OriginPolicy policy;
  // Even an unreadable or empty list restricts; if no list holds an origin, every request is
  // refused.
  policy.restricted_ = !lists.empty();
  for (const auto& list : lists) {
    if (list) policy.allowed_.insert(list->origins.begin(), list->origins.end());
  }
  return policy;
}

std::optional<std::string> OriginPolicy::ReplyOrigin(const HttpRequest& request) const {
  if (!restricted_) return kAnyOrigin;
  std::string origin;
  if (const auto header = OnlyHeader(request, "Origin")) {
    // "null" is compared first because OriginOf returns nothing for it.
    origin = *header == kOpaqueOrigin ? std::string(kOpaqueOrigin) : OriginOf(*header);
  } else if (const auto referer = OnlyHeader(request, "Referer")) {
    origin = OriginOf(*referer);
  }
  if (origin.empty() || !allowed_.contains(origin)) return std::nullopt;
  return origin;
}

}  // namespace qz::http
