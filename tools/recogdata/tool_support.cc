/*
 * Parses command-line options into a map, looks them up with a fallback, and reads whole files
 * into word-aligned memory.
 */
#include "tools/recogdata/tool_support.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qz::recogdata {

Args ParseArgs(int argc, char** argv) {
  Args args;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) != 0) continue;
    const std::string name = argv[i] + 2;
    // A following word that starts with "--" is the next name, not a value: "--a 5 --b" gives a =
    // 5 and b = 1.
    args[name] = i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0 ? argv[++i] : "1";
  }
  return args;
}

std::string Arg(const Args& args, const std::string& name, const std::string& fallback) {
  auto it = args.find(name);
  if (it != args.end()) return it->second;
  // An empty fallback counts as none, so it cannot serve as a default.
  if (fallback.empty()) throw std::runtime_error("missing --" + name);
  return fallback;
}

std::vector<uint32_t> ReadAlignedFile(const std::string& path, size_t* size) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  const auto bytes = static_cast<size_t>(in.tellg());
  std::vector<uint32_t> words(bytes / 4 + 1, 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(bytes));
  if (size != nullptr) *size = bytes;
  return words;
}

}  // namespace qz::recogdata
