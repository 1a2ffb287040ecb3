// verify_hash throughput on one 1 GiB file, against the reference tools on
// the same file in the same run: SHA-256 against `openssl dgst -sha256`,
// BLAKE3 against `b3sum --num-threads 1`. Each figure is the best of a few
// runs with the file in the page cache. A ratio above 1 means faster than
// the reference.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "core/blake3.hpp"
#include "utils/hash.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;

// Starting at 1e9 seconds lets the first run replace it. The minimum is kept rather than the mean
// because other load on the machine can only add time to a run.
double best_of(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// Runs the command through the shell and returns its standard output. A non-zero exit status ends
// the benchmark, so a missing or failing tool is never timed as a fast one. When timed, the figure
// includes starting the shell and the tool.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    std::perror("popen");
    std::exit(1);
  }
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (::pclose(p) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return out;
}

// Random data is generated for one 1 MiB block only and reused, with the fixed seed giving the
// same file on each run.
void make_file(const fs::path& file, std::size_t mib) {
  std::mt19937_64 gen(42);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); i += 8) {
    std::uint64_t v = gen();
    std::memcpy(block.data() + i, &v, 8);
  }
  std::ofstream out(file, std::ios::binary);
  for (std::size_t i = 0; i < mib; ++i) {
    // Stamping the block number over the first bytes keeps the repeated blocks from being
    // identical.
    std::memcpy(block.data(), &i, sizeof i);
    out.write(block.data(), std::streamsize(block.size()));
  }
}

// An error from verify_hash and a plain mismatch both end the program, so a timed run counts only
// if the digest was right.
void check(const fs::path& file, const std::string& expected) {
  auto r = brevanto::utils::hash::verify_hash(file, expected);
  if (!r || !*r) {
    std::fprintf(stderr, "verify_hash does not match %s\n", expected.c_str());
    std::exit(1);
  }
}

void report(const char* what, const char* reference, double ours, double theirs, double aim) {
  const double gib = 1.0;
  std::printf(
      "%-8s verify_hash %.3f s (%.2f GiB/s), %s %.3f s (%.2f GiB/s): ratio %.2f (aim %.1f)\n", what,
      ours, gib / ours, reference, theirs, gib / theirs, theirs / ours, aim);
}

}  // namespace

int main() {
  // mkdtemp replaces the X characters in place, so this must be a writable array, not a pointer to
  // a literal.
  char tmpl[] = "/tmp/bench_hash.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  const fs::path file = dir / "big.bin";
  make_file(file, 1024);
  const std::string quoted = "'" + file.string() + "'";

  // With -r the digest comes first on the line, and 32 bytes in hex are the 64 characters kept.
  const std::string sha = run("openssl dgst -sha256 -r " + quoted).substr(0, 64);
  const std::string b3 = run("b3sum --no-names " + quoted).substr(0, 64);
  check(file, sha);  // also warms the page cache
  check(file, "b3:" + b3);

  const double sha_ref = best_of([&] { run("openssl dgst -sha256 " + quoted); });
  const double sha_ours = best_of([&] { check(file, sha); });
  const double b3_ref = best_of([&] { run("b3sum --num-threads 1 " + quoted); });
  const double b3_ours = best_of([&] { check(file, "b3:" + b3); });

  std::printf("1 GiB file, best of %d runs; BLAKE3 backend %s\n", kRuns,
              std::string(brevanto::blake3::name(brevanto::blake3::best())).c_str());
  report("SHA-256", "openssl dgst -sha256", sha_ours, sha_ref, 0.9);
  report("BLAKE3", "b3sum --num-threads 1", b3_ours, b3_ref, 0.5);

  // Each BLAKE3 backend over 256 MiB in memory, against the same b3sum figure.
  std::string bytes(256u << 20, '\0');
  std::ifstream(file, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
  for (auto backend : brevanto::blake3::supported_backends()) {
    // The buffer is a quarter of the file, so the time is multiplied by 4 to compare with the 1
    // GiB figure: 0.1 s becomes 0.4 s, or 2.50 GiB/s.
    const double t = best_of([&] { (void)brevanto::blake3::hash(bytes, backend); }) * 4;
    std::printf("BLAKE3 %-8s in memory %.2f GiB/s: ratio %.2f to b3sum on the file\n",
                std::string(brevanto::blake3::name(backend)).c_str(), 1.0 / t, b3_ref / t);
  }
  fs::remove_all(dir);
  return 0;
}
