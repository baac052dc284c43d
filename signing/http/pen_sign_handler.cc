#include "signing/http/pen_sign_handler.h"

#include <strings.h>

#include <new>
#include <optional>

#include "base/trace.h"
#include "signing/common/app_log.h"
#include "signing/http/json_reply.h"
#include "signing/http/param_parsers.h"

namespace qz::http {
namespace {

constexpr std::string_view kPrefix = "/QZPenSign";
constexpr size_t kMaxCallbackName = 128;

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Refuses a request when it names another host, or names a host twice.
bool HostAllowed(const HttpRequest& request) {
  const std::optional<std::string_view> host = OnlyHeader(request, "Host");
  return !host || IsLoopbackHost(*host);
}

bool IsKnownRecognizeFlag(uint32_t flag) {
  return flag == 0 || flag == 1;
}

// Whether the request carries parameters: a GET query or a POST body.
bool HasParams(const HttpRequest& request) {
  return (request.method == "GET" && !request.query.empty()) || (request.method == "POST" && !request.body.empty());
}

// Reads the request's parameters into `values`. A recognizeFlag outside 0 and
// 1 stands in front of the flag in force until a "/QZGetSign" has answered it.
void ApplyRequestParams(RequestContext& ctx, session::RequestParams& values) {
  const uint32_t flag_before = values.recognizeFlag;
  if (ctx.request.method == "GET") {
    ParseQueryString(ctx, values);
  } else if (ctx.request.method == "POST") {
    ParsePostBody(ctx, values);
  }
  if (!IsKnownRecognizeFlag(values.recognizeFlag) && IsKnownRecognizeFlag(flag_before)) {
    values.recognizeFlagAfterError = flag_before;
  }
}

// The request's values come into force only when the session opens: one
// refused because another page's session is open changes nothing of it.
void RunInitialize(RequestContext& ctx) {
  signing::WriteAppLog("QZInitialize start \n");
  session::ParamChange request;
  if (HasParams(ctx.request)) request = [&ctx](session::RequestParams& values) { ApplyRequestParams(ctx, values); };
  switch (ctx.window.InitializeSignSession(request)) {
    case 0:
      return SendJsonReply(ctx, 0, "QZInitialize successfully");
    case -1:
      return SendJsonReply(ctx, -1, "Device Not Found");
    case -3:
      return SendJsonReply(ctx, -3, "Device Init Error");
    case -13:
      return SendJsonReply(ctx, -13, "Restart Open Error");
    default:
      return SendJsonReply(ctx, -14, "");
  }
}

// The close comes first, so that a confirmation the pad made meanwhile is
// dropped with the rest.
void RunFinalize(RequestContext& ctx) {
  signing::WriteAppLog("QZFinalize start \n");
  ctx.window.OnBnClickedBtnClo();
  ctx.window.ResetSignConfirmation();
  SendJsonReply(ctx, 0, "QZFinalize successfully");
}

void RunClearPenSign(RequestContext& ctx) {
  signing::WriteAppLog("QZClearPenSign start \n");
  ctx.window.ClearSign();
  SendJsonReply(ctx, 0, "QZClearPenSign successfully");
}

void RunGetDeviceStatus(RequestContext& ctx) {
  signing::WriteAppLog("QZGetStatus start \n");
  if (ctx.window.GetDeviceStatus() == 1) {
    SendJsonReply(ctx, 0, "QZGetDeviceStatus successfully");
  } else {
    SendJsonReply(ctx, -1, "Device Not Found");
  }
}

void ReplyNoSign(RequestContext& ctx) {
  if (ctx.window.IsSignDataRefused()) return SendJsonReply(ctx, -18, "Sign Data Error");
  if (ctx.window.IsWindowShown()) return SendJsonReply(ctx, -10, "no Sign");
  SendJsonReply(ctx, -15, "no Windows");
}

bool IsKnownSignMode(int32_t sign_mode) {
  return sign_mode == 0 || sign_mode == 1;
}

// The reply to a confirmed signature. The image is made first: when it cannot
// be made, nothing else has run.
void ReplyWithSignature(RequestContext& ctx) {
  const session::RequestParams& params = ctx.applied;
  const std::optional<std::string> image = ctx.window.GetSignImageDataUrl(params);
  if (!image) {
    ctx.window.RestoreSignConfirmation();
    return SendJsonReply(ctx, -16, "Image Export Error");
  }
  if (params.signMode == 1) return SendJsonReply(ctx, 0, *image, ctx.window.GetSignDataBase64());
  int msg_id = 0;
  std::string recognized;
  if (params.recognizeFlag == 1) {
    recognized = ctx.window.GetRecognizedText(params);
  } else if (params.recognizeFlag != 0) {
    recognized = "recognizeflag error";
    msg_id = -17;
  }
  SendJsonReply(ctx, msg_id, *image, recognized);
  if (msg_id != -17) return;
  // Answered once: the flag is again what it was before the bad one.
  ctx.params.Update([](session::RequestParams& p) {
    if (!IsKnownRecognizeFlag(p.recognizeFlag)) p.recognizeFlag = p.recognizeFlagAfterError;
  });
}

// A sign mode other than 0 or 1 is refused without taking the confirmation,
// so the signature stays available to a corrected request; so it does when
// the reply cannot be made for want of memory.
void RunGetSign(RequestContext& ctx) {
  signing::WriteAppLog("QZGetSign start \n");
  ctx.sign_mode = ctx.applied.signMode;
  if (!IsKnownSignMode(ctx.applied.signMode)) {
    if (!ctx.window.IsSignConfirmed()) return ReplyNoSign(ctx);
    ctx.reply = BadRequestReply();
    return;
  }
  if (!ctx.window.TakeSignConfirmation()) return ReplyNoSign(ctx);
  try {
    ReplyWithSignature(ctx);
  } catch (const std::bad_alloc&) {
    ctx.reply.clear();
    ctx.reply.shrink_to_fit();
    ctx.window.RestoreSignConfirmation();
    SendJsonReply(ctx, -16, "Image Export Error");
  }
}

}  // namespace

bool HeadAllowed(const HttpRequest& head, const OriginPolicy& origins) {
  return HostAllowed(head) && origins.ReplyOrigin(head).has_value();
}

bool IsLoopbackHost(std::string_view host) {
  const size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (name != "127.0.0.1" && !IEquals(name, "localhost")) return false;
  if (colon == std::string_view::npos) return true;
  const std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (const char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsPlainCallbackName(std::u16string_view name) {
  auto letter = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'$';
  };
  if (name.empty() || name.size() > kMaxCallbackName || !letter(name[0])) return false;
  for (const char16_t c : name.substr(1))
    if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'.') return false;
  return true;
}

std::string_view PenSignCommand(std::string_view uri) {
  const size_t found = uri.find(kPrefix.substr(1));
  const size_t slash = found == std::string_view::npos ? found : uri.find('/', found);
  if (found == std::string_view::npos || slash == std::string_view::npos || uri.substr(0, slash) != kPrefix) return {};
  return uri.substr(slash);
}

void DispatchPenSignCommand(RequestContext& ctx) {
  const std::string_view command = PenSignCommand(ctx.uri_text);
  if (command == "/QZInitialize") return RunInitialize(ctx);
  if (command == "/QZFinalize") return RunFinalize(ctx);
  if (command == "/QZClearPenSign") return RunClearPenSign(ctx);
  if (command == "/QZGetSign") return RunGetSign(ctx);
  if (command == "/QZGetDeviceStatus") return RunGetDeviceStatus(ctx);
  SendJsonReply(ctx, -14, "URL Error");
}

namespace {

std::string HandleRequest(const HttpRequest& request, session::SessionOperations& window,
                          session::RequestParamStore& params, const OriginPolicy& origins) {
  if (!HostAllowed(request)) return BadRequestReply();
  const std::optional<std::string> reply_origin = origins.ReplyOrigin(request);
  if (!reply_origin) return BadRequestReply();
  if (request.method == "OPTIONS") return PreflightReply(*reply_origin);
  // The methods a page may send (as the reply's Allow-Methods line says);
  // HEAD and the rest would run the command and lose its reply.
  if (request.method != "GET" && request.method != "POST" && request.method != "PUT" && request.method != "DELETE") {
    return BadRequestReply();
  }

  RequestContext ctx(request, window, params);
  ctx.reply_origin = *reply_origin;
  // A refused request runs nothing and leaves the parameter table as it was:
  // a JSONP name that is not a plain identifier, or "/QZGetSign" with a sign
  // mode other than 0 or 1 while a signature waits to be fetched.
  const std::string_view command = PenSignCommand(ctx.uri_text);
  const bool get_sign = command == "/QZGetSign";
  const bool signature_waiting = get_sign && window.IsSignConfirmed();
  // "/QZInitialize" applies its values when the session opens (RunInitialize);
  // only a JSONP name, which a GET query alone sets, is checked here.
  const bool initialize = command == "/QZInitialize";
  // Most requests carry no parameters; they leave the table as it is and
  // need no copy of it.
  const bool has_params = HasParams(request) && !(initialize && request.method != "GET");
  bool refused = false;
  params.Update([&](session::RequestParams& values) {
    if (!has_params) {
      refused = signature_waiting && !IsKnownSignMode(values.signMode);
      if (!refused && get_sign) ctx.applied = values;
      return;
    }
    session::RequestParams next = values;
    ApplyRequestParams(ctx, next);
    refused = (!ctx.callback_name.empty() && !IsPlainCallbackName(ctx.callback_name)) ||
              (signature_waiting && !IsKnownSignMode(next.signMode));
    if (refused) return;
    if (get_sign) ctx.applied = next;
    if (!initialize) values = std::move(next);
  });
  if (refused) return BadRequestReply();

  DispatchPenSignCommand(ctx);
  return std::move(ctx.reply);
}

// The request's path as the trace shows it: printable ASCII, cut short.
std::string TracedPath(std::string_view path) {
  constexpr size_t kShown = 80;
  std::string shown(path.substr(0, kShown));
  for (char& c : shown)
    if (c < 0x20 || c > 0x7E) c = '?';
  return path.size() > kShown ? shown + "..." : shown;
}

// What a reply said, for the trace: its msgID, the 400 reply, or nothing.
std::string ReplyOutcome(std::string_view reply) {
  if (reply.empty()) return "closed without a reply";
  if (reply.starts_with("HTTP/1.1 400")) return "refused (400)";
  constexpr std::string_view kMsgId = "{\"msgID\":\"";
  const size_t at = reply.find(kMsgId, reply.find("\r\n\r\n"));
  if (at == std::string_view::npos) return "answered";
  const size_t from = at + kMsgId.size();
  return "msgID " + std::string(reply.substr(from, reply.find('"', from) - from));
}

}  // namespace

std::string HandleHttpEvent(const HttpRequest& request, session::SessionOperations& window,
                            session::RequestParamStore& params, const OriginPolicy& origins) {
  std::string reply = HandleRequest(request, window, params, origins);
  if (base::TraceActive()) {
    base::TraceF("%s %s: %s", TracedPath(request.method).c_str(), TracedPath(request.uri_path).c_str(),
                 ReplyOutcome(reply).c_str());
  }
  return reply;
}

}  // namespace qz::http
