/*
 * Checks which origin a reply may name for a given request, or that it may name none. Requests are
 * built from bare header lists and put to a policy that is either default-constructed, and so open
 * to any origin, or made from one or more parsed lists. A listed origin comes back in its
 * normalized form, an unlisted or untellable one as nullopt. Method and path are fixed, so the
 * headers are what varies.
 */
#include "signing/http/origin_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::http {
namespace {

HttpRequest From(std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest request;
  request.method = "GET";
  request.uri_path = "/QZPenSign/QZGetDeviceStatus";
  request.headers = std::move(headers);
  return request;
}

TEST(OriginPolicyTest, WithoutAListEveryRequestIsServedForAnyOrigin) {
  const OriginPolicy any;
  EXPECT_FALSE(any.restricted());
  EXPECT_EQ(any.ReplyOrigin(From({})), "*");
  EXPECT_EQ(any.ReplyOrigin(From({{"Origin", "https://evil.example"}})), "*");
}

TEST(OriginPolicyTest, AListServesItsOriginsByOriginOrElseByReferer) {
  const OriginPolicy policy =
      OriginPolicy::FromLists({ReadOriginList("https://Sign.Example\n  http://localhost:8080/  \r\n"),
                               ReadOriginList("https://other.example\nhttps://sign.example")});
  EXPECT_TRUE(policy.restricted());
  EXPECT_EQ(policy.size(), 3u);
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> origin;
  } cases[] = {
      {{{"Origin", "https://sign.example"}}, "https://sign.example"},
      {{{"origin", "http://localhost:8080"}}, "http://localhost:8080"},
      {{{"Origin", "https://other.example"}}, "https://other.example"},
      {{{"Referer", "https://sign.example/page?x=1"}}, "https://sign.example"},  // JSONP, no-cors GET
      {{{"Referer", "HTTPS://Sign.Example:443/"}}, "https://sign.example"},
      {{{"Origin", "https://evil.example"}}, std::nullopt},
      {{{"Origin", "https://sign.example.evil.example"}}, std::nullopt},
      {{{"Origin", "http://sign.example"}}, std::nullopt},
      {{{"Origin", "http://localhost:8081"}}, std::nullopt},
      {{{"Origin", "null"}}, std::nullopt},
      {{{"Origin", "https://evil.example"}, {"Referer", "https://sign.example/"}}, std::nullopt},  // Origin decides
      {{{"Referer", "https://evil.example/https://sign.example/"}}, std::nullopt},
      {{{"Origin", "https://sign.example"}, {"Origin", "https://sign.example"}}, std::nullopt},
      {{}, std::nullopt},  // a page can suppress its Referer
  };
  for (const auto& c : cases) {
    const HttpRequest request = From(c.headers);
    // The first header value labels a failure; the guard is for the row without headers, where
    // headers[0] would be out of range.
    EXPECT_EQ(policy.ReplyOrigin(request), c.origin) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(OriginPolicyTest, AListThatExistsButCannotBeReadAllowsNothing) {
  // nullopt counts as a list, which keeps this policy apart from a default one that would answer
  // "*".
  const OriginPolicy unreadable = OriginPolicy::FromLists({std::nullopt});
  EXPECT_TRUE(unreadable.restricted());
  EXPECT_EQ(unreadable.ReplyOrigin(From({{"Origin", "https://sign.example"}})), std::nullopt);
  const OriginPolicy empty = OriginPolicy::FromLists({ReadOriginList("")});
  EXPECT_EQ(empty.ReplyOrigin(From({{"Origin", "https://sign.example"}})), std::nullopt);
}

}  // namespace
}  // namespace qz::http
