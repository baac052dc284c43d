/*
 * Feeds query strings and request bodies to the parsers and checks which fields of the parameter
 * table they change. The query parser and the POST dispatcher work on a context built from a
 * request, the window and the store, while the form, multipart and JSON parsers take raw text
 * directly. They write into a RequestParams that starts with defaults, so an untouched field shows
 * as width 500, height 300 or nOrgX -1. The parsers are lenient: broken input is skipped or read
 * in part, and the last test mutates bodies to confirm that they still return.
 */
#include "signing/http/param_parsers.h"

#include <gtest/gtest.h>

#include <string>

#include "signing/http/tests/fake_window.h"
#include "testing/mutator.h"

namespace qz::http {
namespace {

using namespace std::string_literals;

class ParamParsersTest : public ::testing::Test {
 protected:
  static HttpRequest Request(std::string method, std::string query,
                             std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    HttpRequest request;
    request.method = std::move(method);
    request.uri_path = "/QZPenSign/QZInitialize";
    request.query = std::move(query);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
  }
  RequestContext Context(const HttpRequest& request) { return RequestContext(request, window_, store_); }

  session::RequestParamStore store_;
  // Declared after store_, because members are initialized in declaration order and the window is
  // built from the store.
  FakeWindow window_{store_};
  session::RequestParams params_;
};

TEST_F(ParamParsersTest, QueryPairsGoToTheTableInOrder) {
  // The empty pair between the two ampersands and the nameless "=5" must not disturb their
  // neighbours; showDialog ends at 0 because its value is the word showDialog, which holds no
  // number.
  const HttpRequest request = Request("GET", "width=700&nPenwidth=3&&showDialog&=5&nOrgX=-12", {}, "");
  auto ctx = Context(request);
  ParseQueryString(ctx, params_);
  EXPECT_EQ(params_.width, 3u);  // nPenwidth also names width, and comes later
  EXPECT_EQ(params_.nPenwidth, 3u);
  EXPECT_EQ(params_.showDialog, 0u);  // a pair without "=" is its own value
  EXPECT_EQ(params_.nOrgX, -12);
  EXPECT_TRUE(ctx.callback_name.empty());
}

TEST_F(ParamParsersTest, QueryCallbackKeysSetTheJsonpNameOnly) {
  // Both keys count as callbacks, since containing the word is enough; the first value is
  // percent-encoded UTF-8 and is overwritten by the second.
  const HttpRequest request = Request("GET", "callback=%E4%BD%A0&jQuery_callbackX=cb.fn&width=640", {}, "");
  auto ctx = Context(request);
  ParseQueryString(ctx, params_);
  EXPECT_EQ(ctx.callback_name, u"cb.fn");  // the last one wins
  EXPECT_EQ(params_.width, 640u);
}

TEST_F(ParamParsersTest, PostBodyIsReadByExactContentTypeName) {
  const struct {
    std::string header_name, content_type, body;
    uint32_t width;
  } cases[] = {
      {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8", "width=701", 701},
      {"Content-Type", "application/json;charset=utf-8", R"({"width":"702"})", 702},
      {"Content-Type", "multipart/form-data; boundary=XY",
       "--XY\r\nContent-Disposition: form-data; name=\"width\"\r\n\r\n703\r\n--XY--\r\n", 703},
      {"content-type", "application/x-www-form-urlencoded", "width=704", 500},
      {"Content-Type", "text/plain", "width=705", 500},
      {"Content-Type", "Application/json", R"({"width":"706"})", 500},
  };
  for (const auto& c : cases) {
    // Host comes first so that the lookup has to pass an unrelated header. The rows that expect
    // 500 are the ones whose header name or type differs, in case or in kind, and whose body is
    // therefore not read.
    const HttpRequest request = Request("POST", "", {{"Host", "localhost"}, {c.header_name, c.content_type}}, c.body);
    auto ctx = Context(request);
    session::RequestParams params;
    ParsePostBody(ctx, params);
    EXPECT_EQ(params.width, c.width) << c.content_type;
  }
}

// The body is read once, by the first Content-Type header; later ones
// (a thousand of them made the body be parsed a thousand times) are ignored.
TEST_F(ParamParsersTest, TheFirstContentTypeHeaderDecides) {
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
  headers.insert(headers.end(), 1000, {"Content-Type", "application/x-www-form-urlencoded"});
  const HttpRequest json_first = Request("POST", "", headers, "width=701");
  auto ctx = Context(json_first);
  ParsePostBody(ctx, params_);
  // The JSON reader finds no quoted key in width=701, so 500 remains; had one of the thousand form
  // headers been honoured, this would be 701.
  EXPECT_EQ(params_.width, 500u);

  const HttpRequest form_first = Request(
      "POST", "", {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Type", "text/plain"}}, "width=702");
  auto form_ctx = Context(form_first);
  ParsePostBody(form_ctx, params_);
  EXPECT_EQ(params_.width, 702u);
}

TEST_F(ParamParsersTest, BodyCallbackIsAParameterNotAJsonpName) {
  const HttpRequest request =
      Request("POST", "", {{"Content-Type", "application/x-www-form-urlencoded"}}, "callback=cb");
  auto ctx = Context(request);
  ParsePostBody(ctx, params_);
  EXPECT_TRUE(ctx.callback_name.empty());
}

TEST_F(ParamParsersTest, FormBodyEndsAtItsFirstNul) {
  // The s suffix keeps the NUL and what follows in the string; as a plain literal it would end at
  // the NUL before the parser saw it, and the test would prove nothing.
  ParseFormUrlEncoded("width=700\0&height=350"s, params_);
  EXPECT_EQ(params_.width, 700u);
  EXPECT_EQ(params_.height, 300u);
}

TEST_F(ParamParsersTest, MultipartAppliesCompletePartsAndSkipsBrokenOnes) {
  const std::string body =
      "--B\r\n"
      "Content-Disposition: form-data; name=\"width\"\r\n\r\n"
      "777\r\n"
      "--B\r\n"
      "Content-Disposition: attachment; name=\"height\"\r\n\r\n"  // not form-data
      "555\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"nLogo\"\r\nContent-Type: text/plain\r\n\r\n"
      "line1\r\nline2\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"nOrgX\"\r\n\r\n"
      "12\r\n";  // no separator after it: not read
  // The value of nLogo keeps its inner line break and loses just the CRLF that belongs to the
  // separator after it.
  ParseMultipartForm("multipart/form-data; boundary=B", body, params_);
  EXPECT_EQ(params_.width, 777u);
  EXPECT_EQ(params_.height, 300u);
  EXPECT_EQ(params_.nLogo, u"line1\r\nline2");
  EXPECT_EQ(params_.nOrgX, -1);
}

TEST_F(ParamParsersTest, MultipartBoundaryIsTakenAsWritten) {
  const std::string body = "--B\r\nContent-Disposition: form-data; name=\"width\"\r\n\r\n777\r\n--B--\r\n";
  // With the quotes kept, the separator sought contains them and does not occur in the body; the
  // second call has no boundary to look for. Neither changes the default width.
  ParseMultipartForm("multipart/form-data; boundary=\"B\"", body, params_);
  ParseMultipartForm("multipart/form-data", body, params_);
  EXPECT_EQ(params_.width, 500u);
}

TEST_F(ParamParsersTest, MultipartSearchesStayInsideBodyAndPart) {
  // Bodies cut short at points where a search could run on: before a full separator, between
  // separators, inside the header, inside the quoted name and ahead of the blank line that opens a
  // value.
  const std::string bodies[] = {
      "",
      "-",
      "--B",
      "--B--B--B--B",
      "--B\r\n--B\r\n--B--",
      "--BContent-Disposition--B--",
      "--B\r\nxxContent-Disposition: form-dat\r\n--B--\r\n",
      "--B\r\nContent-Disposition: form-data; name=\"width\r\n--B--\r\n",
      "--B\r\nContent-Disposition: form-data; name=\"width\"\r\n--B--\r\n",
  };
  for (const auto& body : bodies) {
    session::RequestParams params;
    ParseMultipartForm("multipart/form-data; boundary=B", body, params);
    ParseMultipartForm("multipart/form-data; boundary=", body, params);
    EXPECT_EQ(params.width, 500u) << body;
  }
}

TEST_F(ParamParsersTest, JsonIsReadFlatByQuotesAndCommas) {
  const struct {
    std::string body;
    uint32_t width, height;
    std::u16string logo;
  } cases[] = {
      {R"({"width":"700","height":"350"})", 700, 350, u""},
      {R"({"width":700,"height":"350"})", 0, 350, u""},         // a bare number is no value
      {R"({"height":"350","width":700})", 0, 350, u""},         // also as the last item
      {R"({"nLogo":"a,b","width":"640"})", 640, 300, u"a"},     // every comma splits
      {R"({"nLogo":"a\"b","width":"640"})", 640, 300, u"a\\"},  // no escapes
      {R"({"width":"700")", 700, 300, u""},                     // no grammar
      {R"({"x":{"width":"9"}})", 500, 300, u""},                // no nesting
      {"{}", 500, 300, u""},
      {"\"", 500, 300, u""},
      {"{\"width\":\"701\"}\0{\"height\":\"9\"}"s, 701, 300, u""},
  };
  for (const auto& c : cases) {
    session::RequestParams params;
    ParseJsonBody(c.body, params);
    // 500 and 300 mean that the key was never applied, while 0 means that it was applied with a
    // value holding no number, as for the unquoted 700.
    EXPECT_EQ(params.width, c.width) << c.body;
    EXPECT_EQ(params.height, c.height) << c.body;
    EXPECT_EQ(params.nLogo, c.logo) << c.body;
  }
}

TEST_F(ParamParsersTest, TextValuesAreUrlDecodedInEveryTransport) {
  session::RequestParams params;
  // Decoding happens once: "+" becomes a space and %2B a plus sign, which a second pass would turn
  // into another space.
  ParseJsonBody(R"({"backPage":"ab+cd%2B"})", params);
  EXPECT_EQ(params.backPage, "ab cd+");
  ParseMultipartForm("multipart/form-data; boundary=B",
                     "--B\r\nContent-Disposition: form-data; name=\"sourceData\"\r\n\r\nx+y\r\n--B--\r\n", params);
  EXPECT_EQ(params.sourceData, "x y");
}

TEST_F(ParamParsersTest, MutatedBodiesNeverFail) {
  // Spells width=7&setText[1][text_t]=%E4, whose last value is the lead byte of a three-byte UTF-8
  // character with the rest missing.
  const std::vector<uint8_t> samples[] = {
      {'w', 'i', 'd', 't', 'h', '=', '7', '&', 's', 'e', 't', 'T', 'e', 'x', 't',
       '[', '1', ']', '[', 't', 'e', 'x', 't', '_', 't', ']', '=', '%', 'E', '4'},
  };
  const std::string multipart =
      "--B\r\nContent-Disposition: form-data; name=\"width\"\r\n\r\n777\r\n--B\r\nContent-Disposition: form-data; "
      "name=\"nLogo\"\r\n\r\nx\r\n--B--\r\n";
  const std::string json = R"({"width":"700","setText%5B2%5D%5Btext_x%5D":"5","nLogo":"%E4%BD%A0"})";
  testing::Mutator mutator(7);
  for (int i = 0; i < 3000; ++i) {
    const auto pick = [&](const std::string& s) { return mutator.Mutate(std::vector<uint8_t>(s.begin(), s.end())); };
    const auto form = mutator.Mutate(samples[0]);
    const auto mp = pick(multipart);
    const auto js = pick(json);
    session::RequestParams params;
    ParseFormUrlEncoded(std::string(form.begin(), form.end()), params);
    ParseMultipartForm("multipart/form-data; boundary=B", std::string(mp.begin(), mp.end()), params);
    ParseJsonBody(std::string(js.begin(), js.end()), params);
    // The parsers mainly have to return; beyond that, the highest item index has to stay within
    // the item array whatever index the mutated key spells.
    EXPECT_LE(params.setText.highest_index, session::kSetTextItemCount - 1);
  }
}

}  // namespace
}  // namespace qz::http
