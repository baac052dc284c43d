#include "signing/http/origin_policy.h"

#include <algorithm>
#include <cctype>

namespace qz::http {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string OriginOf(std::string_view url) {
  url = Trimmed(url);
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const size_t path = url.find_first_of("/?#", scheme_end + 3);
  std::string origin(url.substr(0, path));
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

OriginPolicy OriginPolicy::FromLists(const std::vector<std::optional<std::string>>& lists) {
  OriginPolicy policy;
  policy.restricted_ = !lists.empty();
  for (const auto& list : lists) {
    if (!list) continue;
    std::string_view rest = *list;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view line = Trimmed(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line == "null") {
        policy.allowed_.insert("null");
      } else if (std::string origin = OriginOf(line); !origin.empty()) {
        policy.allowed_.insert(std::move(origin));
      }
    }
  }
  return policy;
}

std::optional<std::string> OriginPolicy::ReplyOrigin(const HttpRequest& request) const {
  if (!restricted_) return kAnyOrigin;
  std::string origin;
  if (const auto header = OnlyHeader(request, "Origin")) {
    origin = Trimmed(*header) == "null" ? "null" : OriginOf(*header);
  } else if (const auto referer = OnlyHeader(request, "Referer")) {
    origin = OriginOf(*referer);
  }
  if (origin.empty() || !allowed_.contains(origin)) return std::nullopt;
  return origin;
}

}  // namespace qz::http
