// Forced verification of a clean pack of 2,000 files (1 GiB in all),
// against 8 parallel `openssl dgst -sha256` over the same files in the same
// run. Each figure is the best of a few runs with the files in the page
// cache. A ratio above 1 means faster than the reference.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "minecraft/verify.hpp"
#include "support/fake_app.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 3;
constexpr std::size_t kFiles = 2000;
// Integer division gives 536,870 bytes a file, so the whole pack is 1,824 bytes short of 1 GiB.
constexpr std::size_t kFileSize = (std::size_t{1} << 30) / kFiles;

// Returns the shortest of kRuns timings in seconds. Whatever f does is inside the measurement, so
// callers keep set-up outside it.
double best_of(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  brevanto::test::TempDir dir;
  const fs::path game = dir / "game";
  nlohmann::ordered_json doc = {{"schema", 3},
                                {"generated", 1767225600},
                                {"base_url", "https://dl.brevanto.test/pack/"},
                                {"managed_dirs", {"mods"}},
                                {"files", nlohmann::ordered_json::object()},
                                {"archives", nlohmann::ordered_json::object()}};
  std::mt19937_64 gen(7);
  std::string block(kFileSize, '\0');
  for (std::size_t i = 0; i < kFiles; ++i) {
    // Only whole 8-byte words are filled. The size leaves a remainder of 6, so the last 6 bytes
    // stay zero. The generator carries on from file to file, which gives each one different
    // content.
    for (std::size_t b = 0; b + 8 <= block.size(); b += 8) {
      std::uint64_t v = gen();
      std::memcpy(block.data() + b, &v, 8);
    }
    // The files spread over 40 folders of 50 each; file 41 becomes mods/d01/mod-0041.jar.
    const std::string key = fmt::format("mods/d{:02}/mod-{:04}.jar", i % 40, i);
    fs::create_directories((game / key).parent_path());
    brevanto::test::write_file(game / key, block);
    // Digest and size come from the same buffer just written to disk, so the index describes the
    // folder exactly and verification should have nothing to repair.
    doc["files"][key] = {{"sha256", brevanto::digest::sha256_hex(block)}, {"size", block.size()}};
  }
  auto index = ms::parse_signed_index(brevanto::test::sign_document(doc));
  if (!index) {
    std::fprintf(stderr, "index: %s\n", index.error().c_str());
    return 1;
  }

  brevanto::test::FakeApp app;
  // One failed or non-empty report in any run leaves this false for good. It is tested after the
  // timing, because a run that restored or removed files would not measure plain verification.
  bool clean = true;
  const double ours = best_of([&] {
    auto report = ms::verify_and_repair(app, game, *index);
    clean = clean && report && report->restored.empty() && report->removed.empty();
  });
  if (!clean) {
    std::fprintf(stderr, "verification found differences in a clean pack\n");
    return 1;
  }
  // Batches of 250 split the 2,000 names into 8 openssl processes, matching -P 8, so each process
  // starts once and hashes its share. The null-separated names keep unusual paths intact.
  const std::string command = fmt::format(
      "find '{}' -type f -name '*.jar' -print0 | xargs -0 -P 8 -n 250 openssl dgst -sha256 "
      ">/dev/null",
      game.string());
  const double ref = best_of([&] {
    // The pipeline's status is that of xargs, which is non-zero when an openssl process fails, so
    // an incomplete reference run is not timed.
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "failed: %s\n", command.c_str());
      std::exit(1);
    }
  });
  std::printf(
      "verify_and_repair: 2000 files, 1 GiB: %.3f s; 8 x openssl dgst: %.3f s; ratio %.2f\n", ours,
      ref, ref / ours);
  return 0;
}
