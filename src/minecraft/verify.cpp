/*
 * Checks the whole game folder against the pack index by reading the files again, then repairs it.
 * verify_and_repair drops the markers of emptied archive targets, surveys the folder, and lets
 * hash_all fill an empty cache from which the plan is built. The plan supplies the report, while
 * the repair itself is left to sync_v3. The Java runtime and the game's libraries are checked
 * afterwards. One folder lock spans all of it.
 */
#include "minecraft/verify.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"
#include "launcher/texts.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/launch_event.hpp"
#include "minecraft/sync.hpp"
#include "minecraft/sync_plan.hpp"

namespace brevanto::minecraft::sync {
namespace {

namespace fs = std::filesystem;
namespace texts = launcher::texts;
namespace tuning = launcher::tuning;

constexpr std::string_view kLog = "Brevanto::minecraft::sync";

// An archive's target that lists no entry at all (or cannot be listed) has
// lost what the archive put there.
bool target_is_empty(const fs::path& target) {
  std::error_code ec;
  fs::directory_iterator it(target, ec);
  return ec || it == fs::directory_iterator();
}

// Without its marker an archive enters the next plan and is fetched again, so this must run before
// the plan is built. Only a target with no entries qualifies; a single remaining file keeps the
// marker.
void drop_markers_of_emptied_targets(const fs::path& game_dir, const IndexV3& index) {
  ArchiveMarkers markers = load_archive_markers(game_dir);
  if (index.archives.empty()) return;
  bool dropped = false;
  for (const auto& [name, meta] : index.archives) {
    const fs::path target =
        meta.extract_to.empty() ? game_dir : game_dir / forward_slashes(meta.extract_to);
    // erase returns 0 when there was no marker, so the marker file is rewritten only if something
    // was really removed.
    if (target_is_empty(target) && markers.erase(name) > 0) dropped = true;
  }
  if (dropped) save_archive_markers(game_dir, markers);
}

// The files the plan will read: listed with a digest, present, and not the
// user's (whose content the plan never compares).
struct ToHash {
  std::string rel;
  std::uint64_t size = 0;
};

// Leaves out what the plan would not hash, so the byte total used for progress matches the work to
// be done.
std::vector<ToHash> files_to_hash(const fs::path& game_dir, const IndexV3& index,
                                  const FolderSurvey& survey) {
  std::vector<ToHash> out;
  std::size_t i = 0;
  for (const auto& [key, meta] : index.files) {
    // The survey lists files in the index's order, so `i` must advance for each entry, including
    // those skipped below.
    const auto& seen = survey.files[i++];
    if (!seen || strings::trim_space(meta.sha256).empty() || !game_path(game_dir, key)) continue;
    std::string rel = forward_slashes(key);
    if (is_user_owned(rel, index.user_owned)) continue;
    out.push_back({std::move(rel), seen->size});
  }
  return out;
}

// Hashes the files into the fresh cache on several threads of the blocking
// pool, so that the plan built next finds every digest there; the page
// hears of the bytes done every `every`.
void hash_all(AppHandle& app, const fs::path& game_dir, const std::vector<ToHash>& files,
              SharedHashCache& cache, const VerifyOptions& options) {
  if (files.empty()) return;
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  std::size_t threads = options.hash_threads;
  // hardware_concurrency may return 0 when the count is unknown; the clamp then gives one thread.
  // With 8 cores and 3 files, the next line leaves 3 threads.
  if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
  threads = std::min(threads, files.size());

  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done_bytes{0};
  std::vector<std::future<void>> workers;
  workers.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    workers.push_back(rt::Runtime::get().submit_blocking([&] {
      // The atomic counter hands each index to exactly one worker, so a thread that drew small
      // files simply takes more of them.
      for (std::size_t i = next++; i < files.size(); i = next++) {
        (void)cached_sha256(game_dir, files[i].rel, cache);
        done_bytes += files[i].size;
      }
    }));
  }
  const std::string status = tuning::text(texts::kLaunchVerifyHashes);
  for (auto& w : workers) {
    // The workers are awaited in turn, but `done_bytes` is shared, so the figure covers all of
    // them. Half the bytes done gives 20 + 17.5, sent as 37; the ceiling is 55, just below the 56
    // that sync_v3 sends first.
    while (w.wait_for(options.progress_every) != std::future_status::ready) {
      const double part = static_cast<double>(done_bytes.load()) /
                          static_cast<double>(std::max<std::uint64_t>(total, 1));
      launch_event::emit_launch(app, status,
                                static_cast<std::uint8_t>(20 + std::min(35.0, part * 35.0)));
    }
    // get() rethrows an exception that ended the worker.
    w.get();
  }
}

// Returns an empty text for a path outside the game folder, which the caller leaves out of the
// report.
std::string relative_text(const fs::path& game_dir, const fs::path& path) {
  const fs::path rel = path.lexically_relative(game_dir);
  if (rel.empty() || *rel.begin() == "..") return {};
  std::string text = unicode::to_valid_utf8(rel.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

Result<IntegrityReport> verify_and_repair(AppHandle& app, const fs::path& game_dir,
                                          const IndexV3& index, const VerifyOptions& options) {
  std::optional<FolderLock> own;
  SyncHooks hooks = options.sync;
  if (hooks.held == nullptr || hooks.held->key() != folder_lock_key(game_dir)) {
    auto lock = FolderLock::try_lock(game_dir);
    if (!lock) return fail(lock.error());
    own.emplace(std::move(*lock));
    // Passing the new lock on keeps sync_v3 from trying to lock the same folder a second time.
    hooks.held = &*own;
  }

  launch_event::emit_launch(app, tuning::text(texts::kLaunchVerifyHashes), 20);
  drop_markers_of_emptied_targets(game_dir, index);

  // Nothing remembered is trusted: every file the plan compares is read.
  SharedHashCache cache;
  FolderSurvey survey = survey_folder(game_dir, index);
  hash_all(app, game_dir, files_to_hash(game_dir, index, survey), cache, options);
  const SyncPlan plan = build_sync_plan(game_dir, index, cache, std::move(survey));
  // Must be saved before sync_v3 runs: that loads the cache from disk and builds its own plan, and
  // would otherwise have to hash the files again.
  cache.with([&](HashCache& c) { c.save(game_dir); });

  IntegrityReport report;
  // Counts the listed files, including those that are missing or owned by the user.
  report.checked = index.files.size();
  report.restored = plan.to_download;
  // The list is taken from the plan before anything is deleted, so it also names files that
  // sync_v3 may only move aside.
  for (const auto& path : plan.to_delete) {
    if (std::string rel = relative_text(game_dir, path); !rel.empty()) {
      report.removed.push_back(std::move(rel));
    }
  }
  report.archives = plan.archives;
  log::info(kLog, "[Verify] Проверено файлов: {}, к восстановлению {}, к удалению {}, архивов {}",
            report.checked, report.restored.size(), report.removed.size(), report.archives.size());

  if (!plan.to_download.empty() || !plan.to_delete.empty() || !plan.archives.empty()) {
    if (auto st = sync_v3(app, game_dir, index, hooks); !st) return fail(st.error());
  }

  const fs::path runtime = game_dir / "runtime" / tuning::java().dir_name;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link with a missing target still counts as
  // present. Without a `runtime_sound` callback the runtime is not examined.
  if (options.runtime_sound && fs::symlink_status(runtime, ec).type() != fs::file_type::not_found &&
      !ec) {
    // A runtime unpacked only in part, or from another archive than the
    // one the index names now, is as broken as one that does not run.
    if (!options.runtime_sound(runtime, index)) {
      log::warn(kLog, "[Verify] Java в {} не прошла проверку и удалена", runtime.string());
      fs::remove_all(runtime, ec);
      // Nothing is unpacked here; the flag tells the caller that Java has to be installed again.
      report.java_reinstall = true;
    }
  }

  launch_event::emit_launch(app, tuning::text(texts::kLaunchVerifyLibraries), 95);
  // A failure here returns the error in place of the report, although the repairs above have
  // already been made.
  if (auto st = download_missing_vanilla_libraries(app, game_dir, options.libraries); !st) {
    return fail(fmt::format("библиотеки не докачаны: {}", st.error()));
  }
  return report;
}

}  // namespace brevanto::minecraft::sync
