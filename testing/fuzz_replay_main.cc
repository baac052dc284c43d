// Stand-in for libFuzzer's main when the compiler has no libFuzzer: runs every
// file of the given corpus folders through the target, then seeded mutations of
// them until the time budget is spent.
//
//   target [--seconds=N] [--seed=S] [--max_len=BYTES] [corpus-dir-or-file ...]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, because the iterator of a failed stream
  // equals the end iterator at once.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Run(const std::vector<uint8_t>& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  uint64_t seed = 1;
  size_t max_len = 4096;
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      // The offset 10 is the length of "--seconds=". Text that is not a number gives 0, which
      // leaves only the corpus replay.
      seconds = std::atof(arg.c_str() + 10);
    } else if (arg.rfind("--max_len=", 0) == 0) {
      max_len = std::strtoull(arg.c_str() + 10, nullptr, 10);
    } else if (arg.rfind("--seed=", 0) == 0) {
      seed = std::strtoull(arg.c_str() + 7, nullptr, 10);
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) corpus.push_back(ReadFile(entry.path()));
    } else {
      corpus.push_back(ReadFile(arg));
    }
  }
  // One input, even an empty one, keeps the modulo by corpus.size() in the loop below from
  // dividing by zero.
  if (corpus.empty()) corpus.emplace_back();

  for (const auto& input : corpus) Run(input);

  // For the same corpus in the same order and the same max_len, the seed fixes the sequence of
  // inputs; the time budget decides only how far the run gets into it.
  qz::testing::Mutator mutator(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  size_t runs = corpus.size();
  for (size_t i = 0; std::chrono::steady_clock::now() < deadline; ++i, ++runs) {
    // Rounds 15, 31, 47 and so on use fresh random bytes, bounded by max_len; the others mutate
    // the corpus inputs in rotation.
    if (i % 16 == 15)
      Run(mutator.RandomBytes(max_len));
    else
      Run(mutator.Mutate(corpus[i % corpus.size()]));
  }
  std::printf("replayed %zu inputs (%zu from the corpus)\n", runs, corpus.size());
  return 0;
}
