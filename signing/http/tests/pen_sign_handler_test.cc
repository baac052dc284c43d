/*
 * Drives HandleHttpEvent with complete requests and checks the reply bytes, the calls made on a
 * fake window and the values left in the parameter store. A test first sets the answers the window
 * will give, then sends a request whose parameters are applied before the command runs, and reads
 * the outcome. A served QZGetSign uses up the confirmed signature, so tests that need another one
 * set the answers again. Much of the suite is about what a refused request must leave as it was:
 * the stored values and a signature that still waits.
 */
#include "signing/http/pen_sign_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/trace.h"
#include "signing/common/app_log.h"
#include "signing/http/tests/fake_window.h"
#include "signing/http/tests/reply_bytes.h"
#include "testing/mutator.h"
#include "testing/scoped_env.h"

namespace qz::http {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PenSignHandlerTest : public ::testing::Test {
 protected:
  std::string Get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Send("GET", target, std::move(headers), "");
  }
  // Passes no origin policy, so these requests are served whatever origin they name; the test of
  // an allow-list calls HandleHttpEvent itself.
  std::string Send(const std::string& method, const std::string& target,
                   std::vector<std::pair<std::string, std::string>> headers, const std::string& body) {
    return HandleHttpEvent(Request(method, target, std::move(headers), body), window_, store_);
  }
  static HttpRequest Request(const std::string& method, const std::string& target,
                             std::vector<std::pair<std::string, std::string>> headers = {},
                             const std::string& body = "") {
    HttpRequest request;
    request.method = method;
    request.headers = std::move(headers);
    request.body = body;
    // Splits at the first question mark, which goes to neither side: /a?x=1 gives the path /a and
    // the query x=1. Without one, find returns npos and substr takes the whole target.
    const size_t question = target.find('?');
    request.uri_path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    return request;
  }
  // Takes a plain function pointer, so the lambdas passed in cannot capture; answers they do not
  // set keep their defaults.
  static FakeWindow::Answers Answers(void (*setup)(FakeWindow::Answers&)) {
    FakeWindow::Answers answers;
    setup(answers);
    return answers;
  }
  std::string ReadLog() {
    std::ifstream in(*signing::AppLogPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  qz::testing::TempStateHome state_home_;
  session::RequestParamStore store_;
  FakeWindow window_{store_};
};

TEST_F(PenSignHandlerTest, CommandsAnswerEveryCodeByteForByte) {
  using A = FakeWindow::Answers;
  using Setup = void (*)(A&);
  // Each row leads from prepared answers and a GET target to the whole expected reply. Of the
  // initialize results, 0, -1, -3 and -13 become messages of their own, while -14 becomes a bad
  // request.
  const struct {
    Setup setup;
    std::string target;
    std::string reply;
  } cases[] = {
      {[](A& a) { a.init_result = 0; }, "/QZPenSign/QZInitialize", Ok(Json("0", "QZInitialize successfully"))},
      {[](A& a) { a.init_result = -1; }, "/QZPenSign/QZInitialize", Ok(Json("-1", "Device Not Found"))},
      {[](A& a) { a.init_result = -3; }, "/QZPenSign/QZInitialize", Ok(Json("-3", "Device Init Error"))},
      {[](A& a) { a.init_result = -13; }, "/QZPenSign/QZInitialize", Ok(Json("-13", "Restart Open Error"))},
      {[](A& a) { a.init_result = -14; }, "/QZPenSign/QZInitialize", kBadRequest},
      {[](A&) {}, "/QZPenSign/QZFinalize", Ok(Json("0", "QZFinalize successfully"))},
      {[](A&) {}, "/QZPenSign/QZClearPenSign", Ok(Json("0", "QZClearPenSign successfully"))},
      {[](A& a) { a.device_status = 1; }, "/QZPenSign/QZGetDeviceStatus",
       Ok(Json("0", "QZGetDeviceStatus successfully"))},
      {[](A& a) { a.device_status = 0; }, "/QZPenSign/QZGetDeviceStatus", Ok(Json("-1", "Device Not Found"))},
      {[](A& a) { a.shown = true; }, "/QZPenSign/QZGetSign", Ok(Json("-10", "no Sign"))},
      {[](A& a) { a.shown = false; }, "/QZPenSign/QZGetSign", Ok(Json("-15", "no Windows"))},
      {[](A& a) {
         a.confirmed = true;
         a.image_url = "data:image/png;base64,AAA=";
       },
       "/QZPenSign/QZGetSign", Ok(Json("0", "data:image/png;base64,AAA="))},
      {[](A& a) {
         a.confirmed = true;
         a.image_url = "data:image/png;base64,AAA=";
         a.recognized = "\xE4\xBD\xA0 ";
       },
       "/QZPenSign/QZGetSign?recognizeFlag=1",
       Ok("{\"msgID\":\"0\",\"message\":\"data:image/png;base64,AAA=\",\"recognized\":\"\xE4\xBD\xA0 \"}")},
      {[](A& a) {
         a.confirmed = true;
         a.image_url = "U";
         a.recognized = "";
       },
       "/QZPenSign/QZGetSign?recognizeFlag=1", Ok(Json("0", "U"))},
      {[](A& a) {
         a.confirmed = true;
         a.image_url = "U";
       },
       "/QZPenSign/QZGetSign?recognizeFlag=2",
       Ok(R"({"msgID":"-17","message":"U","recognized":"recognizeflag error"})")},
      {[](A& a) {
         a.confirmed = true;
         a.image_url = "U";
         a.sign_data = "c2lnbg==";
       },
       "/QZPenSign/QZGetSign?signMode=1", Ok(R"({"msgID":"0","message":"U","sourceData":"c2lnbg=="})")},
      {[](A& a) {
         // The text comes from the export here and goes out under msgID 0, unlike the same text
         // under -10, which means that nothing has been confirmed.
         a.confirmed = true;
         a.image_url = "no Sign";
       },
       "/QZPenSign/QZGetSign?signMode=1", Ok(Json("0", "no Sign"))},
  };
  for (const auto& c : cases) {
    // A fresh store and window for each row, so that a consumed confirmation or a stored
    // recognizeFlag does not reach the next one.
    session::RequestParamStore store;
    FakeWindow window(store);
    A answers;
    c.setup(answers);
    window.Set(answers);
    EXPECT_EQ(HandleHttpEvent(Request("GET", c.target), window, store), c.reply) << c.target;
  }
}

TEST_F(PenSignHandlerTest, CommandsCallTheirOperationsAndLogTheirStart) {
  window_.Set(Answers([](FakeWindow::Answers& a) { a.confirmed = true; }));
  Get("/QZPenSign/QZFinalize");
  // The window is closed before the confirmation is reset; the answer starts out confirmed so that
  // the reset can be seen.
  EXPECT_THAT(window_.calls(), ElementsAre("OnBnClickedBtnClo", "ResetSignConfirmation"));
  EXPECT_FALSE(window_.answers().confirmed);
  Get("/QZPenSign/QZClearPenSign");
  Get("/QZPenSign/QZGetDeviceStatus");
  Get("/QZPenSign/QZInitialize");
  const std::string log = ReadLog();
  // The status command logs itself as QZGetStatus, without the Device of its path, so a search of
  // the log has to use that name.
  for (const char* line :
       {"QZFinalize start \n", "QZClearPenSign start \n", "QZGetStatus start \n", "QZInitialize start \n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(PenSignHandlerTest, GetSignConsumesTheConfirmationOnce) {
  window_.Set(Answers([](FakeWindow::Answers& a) {
    // Hidden but confirmed: the confirmation is looked at first, so the signature is still handed
    // over. Once it is used up, the hidden window decides and the reply is -15.
    a.shown = false;
    a.confirmed = true;
    a.image_url = "U";
  }));
  EXPECT_EQ(Get("/QZPenSign/QZGetSign"), Ok(Json("0", "U")));
  EXPECT_EQ(Get("/QZPenSign/QZGetSign"), Ok(Json("-15", "no Windows")));
}

TEST_F(PenSignHandlerTest, ASessionCloseDuringGetSignDoesNotChangeTheRequestedImage) {
  window_.Set(Answers([](FakeWindow::Answers& a) {
    a.confirmed = true;
    a.image_url = "U";
  }));
  // Puts a close between the taking of the confirmation and the export. The close resets the
  // stored parameters, so the handler has to work from values it read earlier, or nImageType=2
  // would be lost and the image made in the default type.
  window_.CloseWhenConfirmationIsTaken();
  EXPECT_EQ(Get("/QZPenSign/QZGetSign?nImageType=2"), Ok(Json("0", "U")));
  EXPECT_EQ(window_.image_type_at_export(), 2u);
  EXPECT_EQ(store_.Snapshot().nImageType, session::RequestParams{}.nImageType);  // the close did reset the table
}

TEST_F(PenSignHandlerTest, RecognitionResetsItsRequestAfterAnswering) {
  window_.Set(Answers([](FakeWindow::Answers& a) {
    a.confirmed = true;
    a.image_url = "U";
    a.recognized = "ab";
  }));
  Get("/QZPenSign/QZGetSign?recognizeFlag=1&maxCandNum=5");
  // The two values go back to 0 and 1, so the recognition asked for here does not carry over to
  // the next signature.
  EXPECT_EQ(store_.Snapshot().recognizeFlag, 0u);
  EXPECT_EQ(store_.Snapshot().maxCandNum, 1u);
  // The image first: where it cannot be made, the recognition request stays.
  EXPECT_THAT(window_.calls(),
              ElementsAre("IsSignConfirmed", "TakeSignConfirmation", "GetSignImageDataUrl", "GetRecognizedText"));
}

// An image that cannot be made (an encoder failed, memory ran out) is no
// success: the reply says so and the signature waits for a later request.
TEST_F(PenSignHandlerTest, AnExportThatCannotBeMadeAnswersAnErrorAndKeepsTheSignature) {
  using A = FakeWindow::Answers;
  // The unary plus turns each lambda into a function pointer; left as lambdas, the two would have
  // different types and the braced list could not be deduced. Either failure strikes once, so the
  // retry below succeeds without new answers.
  for (const auto fail : {+[](A& a) { a.failed_exports = 1; }, +[](A& a) { a.export_out_of_memory = true; }}) {
    A answers;
    answers.confirmed = true;
    answers.image_url = "U";
    answers.recognized = "ab";
    fail(answers);
    window_.Set(answers);
    EXPECT_EQ(Get("/QZPenSign/QZGetSign?recognizeFlag=1&nImageWidth=8192&nImageHeight=8192"),
              Ok(Json("-16", "Image Export Error")));
    EXPECT_TRUE(window_.answers().confirmed);
    EXPECT_EQ(store_.Snapshot().recognizeFlag, 1u) << "the recognition request waits too";
    // Sends no recognizeFlag, yet gets recognized text: the flag of 1 stored by the failed request
    // is still in force.
    EXPECT_EQ(Get("/QZPenSign/QZGetSign?nImageWidth=300&nImageHeight=100"),
              Ok(R"({"msgID":"0","message":"U","recognized":"ab"})"));
    EXPECT_EQ(Get("/QZPenSign/QZGetSign"), Ok(Json("-15", "no Windows")));
  }
}

// A recognizeFlag outside 0 and 1 answers the next "/QZGetSign" that hands
// over a signature (its own, when sent with it) with -17, once; the flag is
// then what it was before, for later requests and later sessions.
TEST_F(PenSignHandlerTest, ABadRecognizeFlagIsAnsweredOnceAndThenTheFlagIsWhatItWas) {
  // Called again before a QZGetSign that should hand something over, since the one before has used
  // up the confirmation.
  auto confirm = [&] {
    window_.Set(Answers([](FakeWindow::Answers& a) {
      a.confirmed = true;
      a.image_url = "U";
      a.recognized = "ab";
    }));
  };
  const std::string bad_flag = Ok(R"({"msgID":"-17","message":"U","recognized":"recognizeflag error"})");
  confirm();
  EXPECT_EQ(Get("/QZPenSign/QZGetSign?recognizeFlag=2"), bad_flag);
  EXPECT_EQ(store_.Snapshot().recognizeFlag, 0u);

  struct Case {
    const char* flag_in_force;  // sent before, through a status request
    const char* bad_request;
    const char* after;  // the reply that follows the -17
  } cases[] = {
      {"0", "/QZPenSign/QZInitialize?recognizeFlag=7", R"({"msgID":"0","message":"U"})"},
      {"1", "/QZPenSign/QZInitialize?recognizeFlag=7", R"({"msgID":"0","message":"U","recognized":"ab"})"},
      {"1", "/QZPenSign/QZGetDeviceStatus?recognizeFlag=3", R"({"msgID":"0","message":"U","recognized":"ab"})"},
      {"0", "/QZPenSign/QZGetSign?recognizeFlag=9", R"({"msgID":"0","message":"U"})"},  // polled, nothing yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad_request);
    // Back to unconfirmed answers, so that the bad flag arrives while there is no signature to
    // answer with.
    window_.Set({});
    // A status request stores its parameters without opening a session, which makes it a way to
    // set the flag alone.
    Get(std::string("/QZPenSign/QZGetDeviceStatus?recognizeFlag=") + c.flag_in_force);
    Get(c.bad_request);
    Get("/QZPenSign/QZGetSign");  // still writing: the bad flag waits for the signature
    confirm();
    EXPECT_EQ(Get("/QZPenSign/QZGetSign"), bad_flag);
    confirm();
    // In the second row 1 is in force, the 7 is answered once with -17, and this request works
    // with 1 again and so returns the recognized text; in the first row it works with 0 and
    // returns none.
    EXPECT_EQ(Get("/QZPenSign/QZGetSign"), Ok(c.after));
  }
  // A refused open stores nothing, a bad flag neither.
  window_.Set(Answers([](FakeWindow::Answers& a) { a.init_result = -13; }));
  Get("/QZPenSign/QZInitialize?recognizeFlag=7");
  confirm();
  EXPECT_EQ(Get("/QZPenSign/QZGetSign"), Ok(R"({"msgID":"0","message":"U"})"));
}

// A replay session whose sign data was refused says so to a polling page.
TEST_F(PenSignHandlerTest, RefusedSignDataIsAnsweredWhileItsSessionIsOpen) {
  window_.Set(Answers([](FakeWindow::Answers& a) {
    a.shown = true;
    a.sign_data_refused = true;
  }));
  // -18 takes the place of the -10 that an open window without a signature would give, and the
  // second request shows that reading it does not use it up.
  EXPECT_EQ(Get("/QZPenSign/QZGetSign"), Ok(Json("-18", "Sign Data Error")));
  EXPECT_EQ(Get("/QZPenSign/QZGetSign?signMode=1"), Ok(Json("-18", "Sign Data Error")));
}

TEST_F(PenSignHandlerTest, SignModeOutsideZeroOrOneKeepsTheConfirmation) {
  window_.Set(Answers([](FakeWindow::Answers& a) {
    a.shown = true;
    a.confirmed = true;
    a.image_url = "U";
  }));
  // width=900 rides along to show that a refused request stores none of its values, not merely the
  // bad one.
  EXPECT_EQ(Get("/QZPenSign/QZGetSign?signMode=2&width=900"), kBadRequest);
  EXPECT_TRUE(window_.answers().confirmed);
  // The refused request left the table as it was: a plain request is served.
  EXPECT_EQ(store_.Snapshot().signMode, 0);
  EXPECT_EQ(store_.Snapshot().width, 500u);
  EXPECT_EQ(Get("/QZPenSign/QZGetSign"), Ok(Json("0", "U")));
  // The signature is gone by now, so the reply is -10 and not a bad request: signMode is judged
  // when there is a signature to hand over.
  EXPECT_EQ(Get("/QZPenSign/QZGetSign?signMode=-1"), Ok(Json("-10", "no Sign")));
}

TEST_F(PenSignHandlerTest, RepliesEscapeTextButPassPercentSigns) {
  window_.Set(Answers([](FakeWindow::Answers& a) {
    a.confirmed = true;
    // A percent sign would be taken for a conversion if the text were ever used as a format
    // string; it has to come out as it went in.
    a.image_url = "100% \"ok\"";
    a.recognized = "a\"b\\c\nd\x01";
  }));
  EXPECT_EQ(Get("/QZPenSign/QZGetSign?recognizeFlag=1"),
            Ok(R"({"msgID":"0","message":"100% \"ok\"","recognized":"a\"b\\c\nd\u0001"})"));
  // Escapes at either end of the text, every short escape, the last control
  // character; DEL and bytes above 0x7F pass as they are.
  window_.Set(Answers([](FakeWindow::Answers& a) {
    a.confirmed = true;
    a.image_url = "\"\b\f\r\t\x1f\x7f\xC3\xA9\\";
    a.recognized = "x";
  }));
  // Built from pieces because a raw string holds escapes as written: the first and last parts want
  // the backslashes in the reply, while 0x7F and the bytes C3 A9 between them must be the real
  // bytes.
  EXPECT_EQ(Get("/QZPenSign/QZGetSign?recognizeFlag=1&callback=cb"),
            Ok("cb(" + std::string(R"({"msgID":"0","message":"\"\b\f\r\t\u001f)") + "\x7f\xC3\xA9" +
               R"(\\","recognized":"x"}))"));
}

TEST_F(PenSignHandlerTest, JsonpWrapsTheBodyForAGetQueryOnly) {
  EXPECT_EQ(Get("/QZPenSign/QZGetDeviceStatus?callback=cb"),
            Ok("cb(" + Json("0", "QZGetDeviceStatus successfully") + ")"));
  EXPECT_EQ(Get("/QZPenSign/QZGetDeviceStatus?jsoncallback=jQuery1_2.$x"),
            Ok("jQuery1_2.$x(" + Json("0", "QZGetDeviceStatus successfully") + ")"));
  EXPECT_EQ(Send("POST", "/QZPenSign/QZGetDeviceStatus", {{"Content-Type", "application/x-www-form-urlencoded"}},
                 "callback=cb"),
            Ok(Json("0", "QZGetDeviceStatus successfully")));
  EXPECT_EQ(Get("/QZPenSign/QZGetDeviceStatus?callback="), Ok(Json("0", "QZGetDeviceStatus successfully")));
}

TEST_F(PenSignHandlerTest, UnsafeCallbackNamesAreRefusedBeforeAnything) {
  // Names are judged after decoding: a%20b holds a space and cb%3Balert(1) a semicolon. The last
  // is one character over the limit of 128, a length that is accepted further down.
  const std::string names[] = {"alert(1)//", "a%20b", "1cb", "cb%3Balert(1)", "%E4%BD%A0", std::string(129, 'a')};
  for (const auto& name : names) {
    EXPECT_EQ(Get("/QZPenSign/QZInitialize?width=900&callback=" + name), kBadRequest) << name;
  }
  EXPECT_THAT(window_.calls(), IsEmpty());
  EXPECT_EQ(store_.Snapshot().width, 500u);
  EXPECT_EQ(Get("/QZPenSign/QZGetDeviceStatus?callback=" + std::string(128, 'a')),
            Ok(std::string(128, 'a') + "(" + Json("0", "QZGetDeviceStatus successfully") + ")"));
}

TEST_F(PenSignHandlerTest, PathsOtherThanTheFiveCommandsAreUrlErrors) {
  for (const char* target : {"/", "/QZPenSign", "/QZPenSign/", "/QZPenSign/QZGetSign/", "/qzpensign/QZGetSign",
                             "/other/QZGetSign", "/QZPenSignX/QZGetSign", "/x/QZPenSign/QZGetSign",
                             "/QZPenSign/QZGetsign", "/QZPenSign/QZInitialize2", "QZPenSign/QZGetSign"}) {
    // A wrong path gets a 200 reply with msgID -14, whereas a refused request gets kBadRequest; a
    // missing slash, an extra one or a different case is enough to miss.
    EXPECT_EQ(Get(target), Ok(Json("-14", "URL Error"))) << target;
  }
  EXPECT_THAT(window_.calls(), IsEmpty());
}

TEST_F(PenSignHandlerTest, ParametersApplyBeforeTheCommandForGetAndPostOnly) {
  Get("/QZPenSign/QZInitialize?width=700&nPenwidth=3");
  EXPECT_EQ(window_.params_at_initialize().width, 3u);
  EXPECT_EQ(window_.params_at_initialize().nPenwidth, 3u);
  EXPECT_EQ(store_.Snapshot().width, 3u);

  window_.Set(Answers([](FakeWindow::Answers& a) { a.init_result = -1; }));
  // A result of -1 still keeps the values of its request, unlike -13 and -14, which leave the
  // store as it was.
  Send("POST", "/QZPenSign/QZInitialize", {{"Content-Type", "application/json"}}, R"({"height":"350"})");
  EXPECT_EQ(window_.params_at_initialize().height, 350u);
  EXPECT_EQ(store_.Snapshot().height, 350u);

  Send("PUT", "/QZPenSign/QZInitialize?height=222", {{"Content-Type", "application/json"}}, R"({"height":"333"})");
  Send("DELETE", "/QZPenSign/QZInitialize?height=444", {}, "");
  // 350 is the height of the last initialize that ran; 222, 333 or 444 would mean that PUT or
  // DELETE had reached the window.
  EXPECT_EQ(window_.params_at_initialize().height, 350u);
  EXPECT_EQ(window_.calls().size(), 4u);
}

// Another page's session is open (-13), or the request is refused (400): its
// values, sent in any transport, change nothing of the session's, and its
// JSONP name still wraps the reply.
TEST_F(PenSignHandlerTest, ARefusedInitializeLeavesTheValuesAsTheyWere) {
  Get("/QZPenSign/QZGetDeviceStatus?nLogo=A&width=700");
  const session::RequestParams before = store_.Snapshot();
  window_.Set(Answers([](FakeWindow::Answers& a) { a.init_result = -13; }));
  // The same refusal is tried through the query, a JSON body and a multipart body, because each
  // has its own parser that could write to the shared values too early.
  EXPECT_EQ(Get("/QZPenSign/QZInitialize?initMode=1&sourceData=QUJD&fingerFap=3&nLogo=B&callback=cb"),
            Ok("cb(" + Json("-13", "Restart Open Error") + ")"));
  Send("POST", "/QZPenSign/QZInitialize", {{"Content-Type", "application/json"}},
       R"({"initMode":"1","sourceData":"QUJD","width":"900"})");
  Send("POST", "/QZPenSign/QZInitialize", {{"Content-Type", "multipart/form-data; boundary=b"}},
       "--b\r\nContent-Disposition: form-data; name=\"fingerFap\"\r\n\r\n3\r\n--b--\r\n");
  window_.Set(Answers([](FakeWindow::Answers& a) { a.init_result = -14; }));
  EXPECT_EQ(Get("/QZPenSign/QZInitialize?fingerFap=3&width=800"), kBadRequest);
  const session::RequestParams after = store_.Snapshot();
  EXPECT_EQ(after.initMode, before.initMode);
  EXPECT_TRUE(after.sourceData.empty());
  EXPECT_EQ(after.fingerFap, before.fingerFap);
  EXPECT_EQ(after.nLogo, u"A");
  EXPECT_EQ(after.width, 700u);
}

// HEAD would consume a confirmed signature and throw the reply away.
TEST_F(PenSignHandlerTest, OtherMethodsAreRefusedAndRunNothing) {
  window_.Set(Answers([](FakeWindow::Answers& a) { a.confirmed = true; }));
  // Method names are case-sensitive, so get and Post are refused like HEAD, and so is an empty
  // name.
  for (const char* method : {"HEAD", "get", "Post", "PATCH", "TRACE", "CONNECT", "PROPFIND", ""}) {
    EXPECT_EQ(Send(method, "/QZPenSign/QZGetSign?width=900", {}, ""), kBadRequest) << method;
  }
  EXPECT_THAT(window_.calls(), IsEmpty());
  EXPECT_TRUE(window_.answers().confirmed);
  EXPECT_EQ(store_.Snapshot().width, 500u);
}

TEST_F(PenSignHandlerTest, OnlyLoopbackHostNamesAreServed) {
  for (const char* host : {"127.0.0.1", "127.0.0.1:29999", "localhost", "LocalHost:8080"}) {
    EXPECT_EQ(Get("/QZPenSign/QZGetDeviceStatus", {{"Host", host}}), Ok(Json("0", "QZGetDeviceStatus successfully")))
        << host;
  }
  // A request without a Host header is served, while one with an empty Host is refused below.
  EXPECT_EQ(Get("/QZPenSign/QZGetDeviceStatus"), Ok(Json("0", "QZGetDeviceStatus successfully")));
  const size_t served = window_.calls().size();
  // Near misses: a loopback name as the prefix of another, a port that is missing, not numeric,
  // too long or followed by a blank, and loopback addresses other than 127.0.0.1.
  for (const char* host : {"evil.example", "127.0.0.1.evil.example", "localhost.evil", "localhost:", "localhost:x",
                           "127.0.0.1:29999 ", "", "[::1]:29999", "127.0.0.2", "localhost:123456"}) {
    EXPECT_EQ(Get("/QZPenSign/QZInitialize?width=900", {{"host", host}}), kBadRequest) << host;
  }
  // Two Host headers are refused even when they agree, so no choice between them is needed.
  EXPECT_EQ(Get("/QZPenSign/QZInitialize", {{"Host", "localhost"}, {"Host", "evil.example"}}), kBadRequest);
  EXPECT_EQ(Get("/QZPenSign/QZInitialize", {{"Host", "localhost"}, {"Host", "localhost"}}), kBadRequest);
  EXPECT_EQ(window_.calls().size(), served);
  EXPECT_EQ(store_.Snapshot().width, 500u);
}

// With an allow-list, a request from another origin, or from none that can
// be told, is refused before anything runs; the replies to a listed origin
// name it, with "Vary: Origin".
TEST_F(PenSignHandlerTest, AnOriginAllowListRefusesOtherOriginsAndNamesItsOwn) {
  const OriginPolicy policy = OriginPolicy::FromLists({ReadOriginList("https://sign.example\n")});
  window_.Set(Answers([](FakeWindow::Answers& a) { a.confirmed = true; }));
  const std::vector<std::pair<std::string, std::string>> refused[] = {
      {{"Origin", "https://evil.example"}},
      {{"Referer", "https://evil.example/page"}},
      {},
  };
  for (const auto& headers : refused) {
    // A preflight is refused as well, since a favourable answer would let the browser go on to
    // send the real request.
    for (const char* method : {"GET", "OPTIONS"}) {
      EXPECT_EQ(HandleHttpEvent(Request(method, "/QZPenSign/QZGetSign?width=900", headers), window_, store_, policy),
                kBadRequest);
    }
  }
  EXPECT_THAT(window_.calls(), IsEmpty());
  EXPECT_TRUE(window_.answers().confirmed);
  EXPECT_EQ(store_.Snapshot().width, 500u);

  const std::string named = "Access-Control-Allow-Origin:https://sign.example \r\nVary: Origin\r\n";
  const std::string preflight = HandleHttpEvent(
      Request("OPTIONS", "/QZPenSign/QZInitialize", {{"Origin", "https://sign.example"}}), window_, store_, policy);
  EXPECT_NE(preflight.find(named), std::string::npos) << preflight;
  const std::string json = HandleHttpEvent(
      Request("GET", "/QZPenSign/QZGetDeviceStatus", {{"Origin", "https://sign.example"}}), window_, store_, policy);
  // Compares from the blank line on, so the body has to match to its last byte while the headers
  // are checked apart.
  EXPECT_EQ(json.substr(json.find("\r\n\r\n")), "\r\n\r\n" + Json("0", "QZGetDeviceStatus successfully"));
  EXPECT_NE(json.find(named), std::string::npos) << json;
  // A plain script element that loads JSONP sends no Origin, so the origin is taken from the
  // Referer, without its path.
  const std::string jsonp = HandleHttpEvent(
      Request("GET", "/QZPenSign/QZGetDeviceStatus?callback=cb", {{"Referer", "https://sign.example/sign.html"}}),
      window_, store_, policy);
  EXPECT_TRUE(jsonp.ends_with("cb(" + Json("0", "QZGetDeviceStatus successfully") + ")")) << jsonp;
  EXPECT_NE(jsonp.find(named), std::string::npos) << jsonp;
  // Without a list the reply bytes are the fixed ones, whatever the origin.
  EXPECT_EQ(Get("/QZPenSign/QZGetDeviceStatus", {{"Origin", "https://evil.example"}}),
            Ok(Json("0", "QZGetDeviceStatus successfully")));
}

TEST_F(PenSignHandlerTest, PreflightRunsNothing) {
  window_.Set(Answers([](FakeWindow::Answers& a) { a.confirmed = true; }));
  const std::string reply = Send("OPTIONS", "/QZPenSign/QZGetSign?signMode=1", {{"Host", "localhost:29999"}}, "");
  EXPECT_EQ(reply, Ok(""));
  EXPECT_NE(reply.find("Content-Length:0\r\n"), std::string::npos);
  EXPECT_THAT(window_.calls(), IsEmpty());
  EXPECT_TRUE(window_.answers().confirmed);
  EXPECT_EQ(store_.Snapshot().signMode, 0);
}

// With tracing on, each request is one line: its method, path and outcome,
// the path shown printable and short whatever the client sent.
TEST_F(PenSignHandlerTest, EachRequestIsTracedWithItsOutcome) {
  std::vector<std::string> lines;
  // The sink holds a reference to the local lines, so it has to be cleared before the test
  // returns.
  base::SetTraceSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  window_.Set(Answers([](FakeWindow::Answers& a) { a.shown = true; }));
  Get("/QZPenSign/QZGetDeviceStatus?callback=cb");
  Get("/QZPenSign/QZGetSign");
  Send("HEAD", "/QZPenSign/QZGetSign", {}, "");
  // The escape character is shown as "?", and the path is cut to 80 characters before the dots: 11
  // for /QZPenSign/, 4 for ?[2J and 65 of the hundred x.
  Get("/QZPenSign/\x1b[2J" + std::string(100, 'x'));
  base::SetTraceSinkForTesting({});
  EXPECT_THAT(lines, ElementsAre("GET /QZPenSign/QZGetDeviceStatus: msgID 0", "GET /QZPenSign/QZGetSign: msgID -10",
                                 "HEAD /QZPenSign/QZGetSign: refused (400)",
                                 "GET /QZPenSign/?[2J" + std::string(65, 'x') + "...: msgID -14"));
}

TEST_F(PenSignHandlerTest, MutatedRequestsAlwaysGetAWellFormedReply) {
  const std::string samples[] = {
      "callback=cb&width=700&setText%5B3%5D%5Btext_t%5D=%E4%BD%A0&signMode=1&recognizeFlag=1",
      R"({"signMode":"0","recognizeFlag":"2","nLogo":"a,b"})",
  };
  const std::string targets[] = {"/QZPenSign/QZGetSign", "/QZPenSign/QZInitialize", "/QZPenSign/QZGetDeviceStatus"};
  testing::Mutator mutator(11);
  for (int i = 0; i < 2000; ++i) {
    // Set anew in each pass, since a QZGetSign that succeeds uses up the confirmation; the quotes
    // in the recognized text make it longer once escaped, which the announced length has to
    // reflect.
    window_.Set(Answers([](FakeWindow::Answers& a) {
      a.confirmed = true;
      a.recognized = "\"x\"";
      a.sign_data = "c2lnbg==";
    }));
    const std::string& sample = samples[i % 2];
    const auto bytes = mutator.Mutate(std::vector<uint8_t>(sample.begin(), sample.end()));
    const std::string text(bytes.begin(), bytes.end());
    const std::string& target = targets[i % 3];
    const std::string reply =
        i % 2 ? Send("POST", target, {{"Content-Type", "application/json"}}, text) : Get(target + "?" + text);
    // A refusal is a fair outcome, as a mutation can spoil the callback name or the signMode.
    if (reply == kBadRequest) continue;
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << text;
    const size_t head_end = reply.find("\r\n\r\n");
    const size_t length_at = reply.find("Content-Length:");
    ASSERT_NE(head_end, std::string::npos);
    ASSERT_NE(length_at, std::string::npos);
    // "Content-Length:" is 15 characters long and the blank line takes 4, so the announced length
    // is compared with the bytes that really follow; stoul stops at the CR.
    EXPECT_EQ(std::stoul(reply.substr(length_at + 15)), reply.size() - head_end - 4) << text;
  }
}

}  // namespace
}  // namespace qz::http
