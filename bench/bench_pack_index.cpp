// The bookkeeping of a sync with nothing to do, on a pack of 20,000 files:
// loading and saving the hash cache, looking up every file in it, parsing
// the signed pack index, and the sync plan (every file remembered, the
// stale walk included). Each figure is printed beside the time of
// one `stat` of each of the same 20,000 files, the floor any check of the
// folder pays: a ratio of 3 means three times that floor. Best of a few
// runs, files in the page cache.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "minecraft/hash_cache.hpp"
#include "minecraft/pack_index.hpp"
#include "minecraft/sync_plan.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFiles = 20000;
constexpr int kRuns = 7;

double best_of(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void die(const std::string& what) {
  std::fprintf(stderr, "bench_pack_index: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  brevanto::test::TempDir dir;
  const fs::path game = dir.path();
  std::vector<std::string> rels;
  rels.reserve(kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string folder = fmt::format("mods/group-{:03}", i / 200);
    if (i % 200 == 0) fs::create_directories(game / folder);
    rels.push_back(fmt::format("{}/mod-{:05}.jar", folder, i));
    brevanto::test::write_file(game / rels.back(), fmt::format("content of file {}", i));
  }

  const double stat_s = best_of([&] {
    struct stat st {};
    for (const auto& rel : rels) {
      if (::stat((game / rel).c_str(), &st) != 0) die("stat failed");
    }
  });

  ms::SharedHashCache shared;
  auto t0 = Clock::now();
  for (const auto& rel : rels) {
    if (!ms::cached_sha256(game, rel, shared)) die("no digest for " + rel);
  }
  const double first_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const double hits_s = best_of([&] {
    for (const auto& rel : rels) {
      if (!ms::cached_sha256(game, rel, shared)) die("no digest for " + rel);
    }
  });

  ms::HashCache cache = shared.with([](ms::HashCache& c) { return c; });
  const double save_s = best_of([&] { cache.save(game); });
  const auto bytes = fs::file_size(game / ms::kHashCacheFile);
  const double load_s = best_of([&] {
    if (ms::HashCache::load(game).entries.size() != kFiles) die("cache not read back");
  });

  const auto signed_index = brevanto::test::sign_document(brevanto::test::index_document(kFiles));
  const double parse_s = best_of([&] {
    auto index = ms::parse_signed_index(signed_index);
    if (!index || index->files.size() != kFiles) die("index refused");
  });

  ms::IndexV3 index;
  index.managed_dirs = {"mods"};
  for (const auto& [rel, e] : cache.entries) index.files[rel] = {e.sha256, e.size};
  const double plan_s = best_of([&] {
    auto plan = ms::build_sync_plan(game, index, shared);
    if (!plan.to_download.empty() || !plan.to_delete.empty() || plan.hashed != 0) {
      die("the plan found work");
    }
  });

  auto line = [&](const char* what, double s) {
    std::printf("%-34s %8.2f ms   ratio to stat %6.2f\n", what, s * 1e3, s / stat_s);
  };
  std::printf("pack of %zu files; hash cache %.2f MB; signed index %.2f MB\n", kFiles,
              static_cast<double>(bytes) / 1e6,
              static_cast<double>(signed_index.body.size()) / 1e6);
  std::printf("%-34s %8.2f ms   (the reference)\n", "stat of every file", stat_s * 1e3);
  line("cached_sha256, all computed", first_s);
  line("cached_sha256, all remembered", hits_s);
  line("HashCache::load", load_s);
  line("HashCache::save", save_s);
  line("parse_signed_index", parse_s);
  line("build_sync_plan, all remembered", plan_s);
  return 0;
}
