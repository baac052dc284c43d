// Word lexicons in the engine's trie layout.
#include <map>

#include "testing/recog_image/recog_image.h"

namespace qz::recog_image {
namespace {

constexpr size_t kTableBytes = 20 + 16 * 256 * 4;
constexpr size_t kSuffixLevel = 15;

struct TrieNode {
  bool word = false;
  std::map<char16_t, TrieNode> children;
};

class Writer {
 public:
  explicit Writer(bool extensions) : extensions_(extensions), bytes_(kTableBytes, 0) {}

  void StartRegion(size_t level, size_t bucket) {
    const auto offset = static_cast<uint32_t>(bytes_.size() - 20);
    uint8_t* entry = bytes_.data() + 20 + 4 * (level * 256 + bucket);
    for (int i = 0; i < 4; ++i) entry[i] = static_cast<uint8_t>(offset >> (8 * i));
  }

  void TrieNodeOut(const TrieNode& node, char16_t code, bool last_in_group) {
    uint8_t flag = 0;
    if (!node.children.empty()) flag |= 0x80;
    if (!node.children.empty() && !node.word) flag |= 0x40;
    if (last_in_group) flag |= 0x20;
    const bool extension = extensions_ && (written_++ % 2 == 0);
    Node(flag, code, extension, false);
  }

  void SuffixNode(char16_t code, bool ends_suffix, bool ends_list) {
    uint8_t flag = 0;
    if (ends_suffix) flag |= 0x20;
    if (ends_list) flag |= 0x80;
    Node(flag, code, extensions_, true);
  }

  Bytes bytes() const { return bytes_; }

 private:
  void Node(uint8_t flag, char16_t code, bool extension, bool own_mark) {
    if (extension) flag |= own_mark ? 0x11 : 0x10;
    bytes_.push_back(flag);
    bytes_.push_back(static_cast<uint8_t>(code));
    bytes_.push_back(static_cast<uint8_t>(code >> 8));
    if (extension) bytes_.insert(bytes_.end(), {0x01, 0x5A, 0x5A});
  }

  bool extensions_;
  size_t written_ = 0;
  Bytes bytes_;
};

using Level = std::vector<std::pair<char16_t, const TrieNode*>>;

void CollectSuffixes(const TrieNode& node, const std::u16string& so_far, std::vector<std::u16string>* out) {
  for (const auto& [code, child] : node.children) {
    std::u16string codes = so_far + code;
    if (child.word) out->push_back(codes);
    CollectSuffixes(child, codes, out);
  }
}

}  // namespace

WordLexiconBuilder& WordLexiconBuilder::Add(const std::u16string& word) {
  if (!word.empty()) words_.insert(word);
  return *this;
}

WordLexiconBuilder& WordLexiconBuilder::WithExtensions() {
  extensions_ = true;
  return *this;
}

Bytes WordLexiconBuilder::Build() const {
  TrieNode root;
  for (const std::u16string& word : words_) {
    TrieNode* node = &root;
    for (char16_t code : word) node = &node->children[code];
    node->word = true;
  }
  std::vector<Level> current(256);
  for (const auto& [code, child] : root.children) current[code >> 8].push_back({code, &child});

  Writer out(extensions_);
  for (size_t level = 0; level < kSuffixLevel; ++level) {
    for (size_t bucket = 0; bucket < 256; ++bucket) {
      out.StartRegion(level, bucket);
      if (level == 0) {
        for (const auto& [code, node] : current[bucket]) out.TrieNodeOut(*node, code, false);
        continue;
      }
      Level next;
      for (const auto& entry : current[bucket]) {
        const TrieNode* parent = entry.second;
        size_t i = 0;
        for (const auto& [code, child] : parent->children) {
          out.TrieNodeOut(child, code, ++i == parent->children.size());
          next.push_back({code, &child});
        }
      }
      current[bucket] = next;
    }
  }
  for (size_t bucket = 0; bucket < 256; ++bucket) {
    out.StartRegion(kSuffixLevel, bucket);
    for (const auto& entry : current[bucket]) {
      std::vector<std::u16string> suffixes;
      CollectSuffixes(*entry.second, u"", &suffixes);
      for (size_t s = 0; s < suffixes.size(); ++s) {
        const std::u16string& suffix = suffixes[s];
        for (size_t i = 0; i < suffix.size(); ++i) {
          const bool ends = i + 1 == suffix.size();
          out.SuffixNode(suffix[i], ends, ends && s + 1 == suffixes.size());
        }
      }
    }
  }
  return out.bytes();
}

int32_t ExpectedLexiconFlags(const std::set<std::u16string>& words, const std::u16string& codes) {
  if (codes.empty()) return 0;
  const bool word = words.count(codes) != 0;
  if (codes.size() > kSuffixLevel) return word ? 2 : 0;
  bool prefix = false;
  for (auto it = words.lower_bound(codes); it != words.end() && it->compare(0, codes.size(), codes) == 0; ++it) {
    if (it->size() > codes.size()) prefix = true;
  }
  return (prefix ? 1 : 0) | (word ? 2 : 0);
}

}  // namespace qz::recog_image
