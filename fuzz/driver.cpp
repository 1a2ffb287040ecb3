// A small stand-in for libFuzzer when the compiler has none (g++): runs every
// file of the corpus folders, then random mutations of them until the time
// given by -max_total_time=N (seconds) is up. The sanitizers catch faults.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  double seconds = 5;
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Matching at position 0 makes this a prefix test, and 16 is the length of "-max_total_time=",
    // so "-max_total_time=2.5" gives 2.5 seconds. Any other argument that begins with "-" falls
    // through both branches and is ignored.
    if (a.rfind("-max_total_time=", 0) == 0) {
      seconds = std::stod(a.substr(16));
    } else if (!a.empty() && a[0] != '-') {
      std::error_code ec;
      if (std::filesystem::is_directory(a, ec)) {
        for (const auto& e : std::filesystem::directory_iterator(a)) {
          std::ifstream in(e.path(), std::ios::binary);
          corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
      } else {
        std::ifstream in(a, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
  }
  // The mutation loop takes rng() modulo corpus.size(), so the corpus must hold at least one
  // entry.
  if (corpus.empty()) corpus.emplace_back("{}");
  for (const auto& c : corpus) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(c.data()), c.size());
  }
  // The seed is fixed, so the random sequence repeats from run to run; how far it gets depends on
  // the time limit.
  std::mt19937_64 rng(0x6272657661);
  const char* tokens[] = {"{",
                          "}",
                          "[",
                          "]",
                          ",",
                          ":",
                          "\"",
                          "null",
                          "true",
                          "-1",
                          "1e999",
                          "0.5",
                          "18446744073709551616",
                          "\\u0000",
                          "\xff"};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // A copy, so edits never pile up in the corpus and each run starts from an unmodified entry.
    std::string s = corpus[rng() % corpus.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, so that an insertion can append: three bytes give 0 to 3.
      // Overwriting and erasing need an existing byte and skip the edit there.
      std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (!s.empty() && pos < s.size()) s[pos] = static_cast<char>(rng());
          break;
        case 1:
          if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 4);
          break;
        case 2:
          s.insert(pos, tokens[rng() % std::size(tokens)]);
          break;
        case 3: {
          const auto& other = corpus[rng() % corpus.size()];
          if (!other.empty()) {
            std::size_t from = rng() % other.size();
            // Splices in 1 to 32 bytes of a corpus entry; substr stops at that entry's end when
            // fewer remain.
            s.insert(pos, other.substr(from, 1 + rng() % 32));
          }
          break;
        }
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    ++runs;
  }
  std::printf("fuzz driver: %zu corpus inputs, %zu mutated runs\n", corpus.size(), runs);
  return 0;
}
