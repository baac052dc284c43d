/*
 * Takes one key and its raw value, finds the table entries the key names and stores the converted
 * value in the session's parameters. ApplyRequestParam walks kParamTable and visits each matching
 * entry's member pointer with Assign, where the member's C++ type picks the conversion; the
 * entry's ParamType is consulted only to tell hexadecimal from decimal in unsigned members. Most
 * fields are replaced whole, but setText is built up item by item over several calls, by the index
 * and field name in the key.
 */
#include "signing/http/param_table.h"

#include <algorithm>
#include <optional>

#include "base/trace.h"
#include "signing/http/param_text.h"

namespace qz::http {
namespace {

using session::kSetTextItemCount;
using session::RequestParams;
using session::SetTextItem;
using session::SetTextItems;
using session::SharedBytes;
using session::SharedWideText;
using P = RequestParams;

// The widest pen: an ink record keeps the width level in 4 bits, so a wider
// one would wrap there while sign data stated it whole.
constexpr uint32_t kMaxPenWidth = 15;

// A short text value: URL-decoded, cut to kShortTextLimit bytes, as UTF-16.
std::u16string ShortWideText(std::string_view value) {
  // The cut is made on UTF-8 bytes before the conversion, so no half character reaches the UTF-16
  // text.
  return Utf8ToCString(UrlDecodeUtf8Text(value, kShortTextLimit));
}

// Fields of a setText item, tried in this order against the field name.
enum class TextField { kX, kY, kText };
constexpr std::pair<std::string_view, TextField> kTextFields[] = {
    {"text_x", TextField::kX}, {"text_y", TextField::kY}, {"text_t", TextField::kText}};

// The text between `open` and the next `close` at or after `from`; `from`
// moves past the closing character.
std::optional<std::string_view> Bracketed(std::string_view text, size_t& from) {
  // `from` moves only on success, so two calls in a row read the index and then the field name.
  const size_t open = text.find('[', from);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = text.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  from = close + 1;
  return text.substr(open + 1, close - open - 1);
}

void ApplySetText(SetTextItems& set_text, std::string_view raw_key, std::string_view value) {
  // Brackets may arrive as "%5B" and "%5D", so the key is decoded before they are looked for.
  // "setText[2][text_x]" gives index 2 and field "text_x".
  const std::string key = UrlDecodeText(raw_key, kShortTextLimit);
  size_t from = 0;
  const auto index_text = Bracketed(key, from);
  if (!index_text) return;
  const auto field = Bracketed(key, from);
  if (!field) return;
  const int32_t index = ParseDecimalInt(*index_text);
  // Guards the array access below. An index without digits reads as 0 and so addresses the first
  // item.
  if (index < 0 || index >= kSetTextItemCount) return;
  set_text.highest_index = std::max(set_text.highest_index, index);
  SetTextItem& item = set_text.items[index];
  // Names are matched by containment and the loop does not stop at a hit, so a field holding two
  // names sets both.
  for (const auto& [name, which] : kTextFields) {
    if (field->find(name) == std::string_view::npos) continue;
    switch (which) {
      case TextField::kX:
        item.x = ParseDecimalInt(value);
        break;
      case TextField::kY:
        item.y = ParseDecimalInt(value);
        break;
      case TextField::kText:
        item.text = ShortWideText(value);
        break;
    }
    base::TraceF("  %d \n", index);
  }
}

// Visitor for ParamEntry::Target: it needs an overload for each alternative, so adding a member
// type there requires one here too. It holds references and views, and lives only for the visit.
struct Assign {
  RequestParams& params;
  const ParamEntry& entry;
  std::string_view key;
  std::string_view value;

  void operator()(std::monostate) const {}
  // The ceiling applies to decimal values only. For nPenwidth, "40" is stored as 15, and "-1"
  // reads as 4294967295 and is stored as 15 too.
  void operator()(uint32_t P::*target) const {
    params.*target =
        entry.type == ParamType::kHexNumber ? ParseHexParam(value) : std::min(ParseUnsignedParam(value), entry.ceiling);
  }
  void operator()(int32_t P::*target) const { params.*target = ParseSignedParam(value); }
  void operator()(SharedWideText P::*target) const { params.*target = ShortWideText(value); }
  void operator()(SharedBytes P::*target) const { params.*target = UrlDecodeText(value); }
  void operator()(SetTextItems P::*target) const { ApplySetText(params.*target, key, value); }
};

}  // namespace

// Names are matched as substrings, so one key can set several fields: "nPenwidth" also contains
// "width", and a value of 40 stores 15 in the first and 40 in the second. A new row needs
// kParamEntryCount raised with it.
const std::array<ParamEntry, kParamEntryCount> kParamTable = {{
    {"callback", std::monostate(), ParamType::kWideText},
    {"nLogo", &P::nLogo, ParamType::kWideText},
    {"nPenwidth", &P::nPenwidth, ParamType::kUnsigned, kMaxPenWidth},
    {"nOrgX", &P::nOrgX, ParamType::kSigned},
    {"nOrgY", &P::nOrgY, ParamType::kSigned},
    {"width", &P::width, ParamType::kUnsigned},
    {"height", &P::height, ParamType::kUnsigned},
    {"nImageType", &P::nImageType, ParamType::kUnsigned},
    {"nImageWidth", &P::nImageWidth, ParamType::kUnsigned},
    {"nImageHeight", &P::nImageHeight, ParamType::kUnsigned},
    {"imgpath", std::monostate(), ParamType::kWideText},
    {"pencolor", &P::pencolor, ParamType::kHexNumber},
    {"backcolor", &P::backcolor, ParamType::kHexNumber},
    {"bordercolor", &P::bordercolor, ParamType::kHexNumber},
    {"showDialog", &P::showDialog, ParamType::kUnsigned},
    {"maxCandNum", &P::maxCandNum, ParamType::kUnsigned},
    {"recognizeFlag", &P::recognizeFlag, ParamType::kUnsigned},
    {"fingerFap", &P::fingerFap, ParamType::kUnsigned},
    {"sourceData", &P::sourceData, ParamType::kByteText},
    {"initMode", &P::initMode, ParamType::kSigned},
    {"signMode", &P::signMode, ParamType::kSigned},
    {"titleType", &P::titleType, ParamType::kHexNumber},
    {"backPage", &P::backPage, ParamType::kByteText},
    {"setText", &P::setText, ParamType::kIndexedText},
}};

void ApplyRequestParam(RequestParams& params, std::string_view key, std::string_view value) {
  for (const ParamEntry& entry : kParamTable) {
    // No early exit after a match, since later entries may match the same key. Case matters:
    // "nImageWidth" does not contain "width".
    if (key.find(entry.name) == std::string_view::npos) continue;
    std::visit(Assign{params, entry, key, value}, entry.target);
  }
}

}  // namespace qz::http
