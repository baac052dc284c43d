// An immutable text that copies share. The request parameter table is copied
// for every request and every snapshot the signing window takes; with its
// texts shared, a copy costs the same whatever earlier requests stored.
#ifndef QZ_SIGNING_SESSION_SHARED_TEXT_H_
#define QZ_SIGNING_SESSION_SHARED_TEXT_H_

#include <memory>
#include <string>
#include <string_view>

namespace qz::session {

template <typename Char>
class SharedText {
 public:
  using String = std::basic_string<Char>;
  using View = std::basic_string_view<Char>;

  // Implicit both ways, so a text is assigned and read like a string.
  SharedText() = default;
  SharedText(String text) : text_(text.empty() ? nullptr : std::make_shared<const String>(std::move(text))) {}
  SharedText(const Char* text) : SharedText(String(text)) {}

  View view() const { return text_ ? View(*text_) : View(); }
  operator View() const { return view(); }
  bool empty() const { return text_ == nullptr; }
  size_t size() const { return view().size(); }
  void clear() { text_.reset(); }

  // Whether two texts share their storage (a copy, or both empty).
  bool SharesWith(const SharedText& other) const { return text_ == other.text_; }

  friend bool operator==(const SharedText& a, View b) { return a.view() == b; }

 private:
  std::shared_ptr<const String> text_;
};

using SharedBytes = SharedText<char>;
using SharedWideText = SharedText<char16_t>;

}  // namespace qz::session

#endif  // QZ_SIGNING_SESSION_SHARED_TEXT_H_
