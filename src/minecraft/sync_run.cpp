/*
 * Carries out a sync plan on disk while the folder's lock is held. sync_v3 bundles its arguments
 * into a Run, whose run() builds the plan and hands it to archives(), files() and stale(), in that
 * order. One http client and one DownloadProgress serve both download steps, and the
 * SharedHashCache used for planning is updated by files() with what it fetched. The first step
 * that fails ends the run with its text, so stale files are touched only after the downloads have
 * succeeded.
 */
#include "minecraft/sync_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "launcher/texts.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/download.hpp"
#include "minecraft/extract.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/launch_event.hpp"
#include "minecraft/sync_plan.hpp"
#include "utils/fetchmanifest.hpp"

namespace brevanto::minecraft::sync {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
constexpr std::string_view kLog = "Brevanto::minecraft::sync";

// "packs/base.zip" gives "base.zip"; a name without a slash comes back whole.
std::string last_segment(std::string_view name) {
  auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Dumping the name as a JSON string quotes it and escapes control characters, so a line break in a
// file name cannot split a log line. The replace handler matters because a file name may hold
// bytes that are not UTF-8, on which dump would otherwise throw.
std::string shown(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Holds references to the caller's objects, so it must not outlive the sync_v3 call that makes it.
struct Run {
  AppHandle& app;
  const fs::path& game_dir;
  const IndexV3& index;
  const SyncHooks& hooks;
  std::stop_token stop;

  DownloadOptions download_options(std::size_t parallel) const {
    DownloadOptions o;
    o.parallel = parallel;
    o.retries = launcher::tuning::read([](const auto& t) { return t.sync.retries; });
    o.pause = hooks.pause;
    o.stop = stop;
    return o;
  }

  // The download profile with a low-speed limit: a mirror that stalls or
  // trickles fails the attempt within a minute instead of holding the run,
  // and the folder lock with it, for the profile's two hours.
  Result<http::Client> download_client() const {
    auto base = utils::fetchmanifest::build_download_client();
    if (!base) return base;
    // Starts from the profile's own options, so that only the two low-speed settings differ from
    // it.
    http::ClientOptions options = base->options();
    options.low_speed_bytes = hooks.low_speed_bytes;
    options.low_speed_time = hooks.low_speed_time;
    auto client = http::Client::build(std::move(options));
    if (!client) return fail(fmt::format("Не удалось создать download клиент: {}", client.error()));
    return client;
  }

  // Each archive is downloaded, unpacked and marked before the next one starts. If the third
  // fails, the first two keep their markers and the next plan does not fetch them again.
  Status archives(const SyncPlan& plan, const http::Client& client, DownloadProgress& progress) {
    if (plan.archives.empty()) return {};
    ArchiveMarkers markers = load_archive_markers(game_dir);
    for (const auto& name : plan.archives) {
      const ArchiveMetaV3& meta = index.archives.at(name);
      const std::string short_name = last_segment(name);
      const std::string stage = fmt::format("Загрузка архива {}", short_name);
      progress.set_stage(stage);
      progress.set_current_file(short_name);
      progress.emit_status(stage);

      // "packs/base.zip" is fetched to ".dl_base.zip" directly in the game folder, and the file is
      // unlinked once it has been unpacked.
      const fs::path tmp = game_dir / (".dl_" + short_name);
      DownloadJob job{index.base_url + name, tmp, meta.sha256, meta.size};
      job.root = game_dir;
      auto got = download_all(client, std::span(&job, 1), download_options(1), &progress);
      if (!got.front()) return fail(got.front().error());

      const std::string to = forward_slashes(meta.extract_to);
      fs::path target = game_dir;
      // An empty `extract_to` means the game folder itself. Any other target must pass both
      // checks: game_path judges the text alone, no_links_below looks at what is on disk now.
      if (!to.empty()) {
        auto joined = game_path(game_dir, to);
        if (!joined || !no_links_below(game_dir, to)) {
          return fail(
              fmt::format("Распаковка {}: путь {} выходит из папки игры или проходит через ссылку",
                          short_name, meta.extract_to));
        }
        target = *joined;
      }
      progress.emit_status(fmt::format("Распаковка {}", short_name));
      auto extracted = rt::run_blocking(
          "Spawn распаковки", [&] { return extract_zip(tmp, target, {.root = game_dir}); });
      // There are two layers of failure: the outer one belongs to the blocking call, the inner one
      // is the status extract_zip returned.
      if (!extracted) return fail(extracted.error());
      if (!*extracted) return std::move(*extracted);
      ::unlink(tmp.c_str());
      // The marker is set only after unpacking has succeeded. Set earlier, it would let the next
      // plan take a half-unpacked archive for a finished one.
      markers[name] = meta.sha256;
      save_archive_markers(game_dir, markers);
    }
    return {};
  }

  Status files(const SyncPlan& plan, const http::Client& client, DownloadProgress& progress,
               SharedHashCache& cache) {
    progress.set_stage("Загрузка файлов...");
    if (plan.to_download.empty()) return {};
    const std::size_t parallel =
        launcher::tuning::read([](const auto& t) { return t.sync.parallel; });

    std::vector<DownloadJob> jobs;
    jobs.reserve(plan.to_download.size());
    for (const auto& key : plan.to_download) {
      const FileMetaV3& meta = index.files.at(key);
      // The index refuses keys that leave the folder; the join checks again.
      auto dest = game_path(game_dir, key);
      // A bad key fails the step instead of being skipped: jobs, results and `plan.to_download`
      // are matched by index, and a gap would shift all later entries.
      if (!dest) return fail(fmt::format("{}: путь ведёт за пределы папки игры", key));
      jobs.push_back({index.base_url + key, std::move(*dest), meta.sha256, meta.size});
      jobs.back().root = game_dir;
    }
    DownloadOptions options = download_options(parallel);
    options.on_start = [&](std::size_t i) {
      progress.set_current_file(last_segment(plan.to_download[i]));
    };
    auto results = download_all(client, jobs, options, &progress);

    // What was written and verified goes into the cache as it now stands,
    // so the next plan does not read those bytes again.
    cache.with([&](HashCache& c) {
      // Recording comes before the failure check below, so files that arrived are entered even
      // when another one failed. Keys use forward slashes: "mods\a.jar" is entered as
      // "mods/a.jar".
      for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i]) continue;
        const Downloaded& d = *results[i];
        c.entries[forward_slashes(plan.to_download[i])] =
            HashCacheEntry{d.size, d.mtime, d.digest, d.mtime_nsec};
      }
    });
    // Reports the first failure in plan order, which need not be the first one that happened.
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (!results[i]) return fail(fmt::format("{}: {}", plan.to_download[i], results[i].error()));
    }
    return {};
  }

  // Up to three attempts, 400 ms apart. A path already gone counts as removed.
  bool remove_stale(const fs::path& path) {
    // Only the first two attempts are followed by a pause, so with the default setting a busy file
    // costs about 800 ms before the caller tries something else.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      std::error_code ec;
      struct stat st {};
      // The entry itself: a link to a folder is removed as a link.
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        try {
          ec = rt::Runtime::get()
                   .submit_blocking([&] {
                     std::error_code e;
                     fs::remove_all(path, e);
                     return e;
                   })
                   .get();
        } catch (const std::exception&) {
          // An exception from the worker becomes an ordinary error code, so it counts as one
          // failed attempt and does not end the run.
          ec = std::make_error_code(std::errc::io_error);
        }
      } else if (hooks.remove_file) {
        ec = hooks.remove_file(path);
      } else if (::unlink(path.c_str()) != 0) {
        ec = std::error_code(errno, std::generic_category());
      }
      if (!ec || ec == std::errc::no_such_file_or_directory) return true;
      log::debug(kLog, "[Sync] Попытка {} удалить {} не удалась: {}", attempt,
                 shown(path.filename().string()), files::os_error(ec.value()));
      if (attempt < 3) rt::sleep_for(hooks.removal_pause, stop);
    }
    return false;
  }

  // Renames within the same folder, for example "a.jar" to "a.jar.1700000000.tmp". The ".tmp"
  // ending makes the next run's stale walk pick the file up again. A name that is empty, a dot
  // entry or not UTF-8 is replaced by "stale".
  bool move_aside(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !utf8::valid(name)) name = "stale";
    const std::time_t now = std::time(nullptr);
    const long long secs = now > 0 ? static_cast<long long>(now) : 0;
    const fs::path to = path.parent_path() / fmt::format("{}.{}.tmp", name, secs);
    std::error_code ec;
    if (hooks.move_aside) {
      ec = hooks.move_aside(path, to);
    } else if (::rename(path.c_str(), to.c_str()) != 0) {
      ec = std::error_code(errno, std::generic_category());
    }
    if (ec) return false;
    log::info(kLog, "[Sync] {} занят, отложен до следующего запуска", name);
    return true;
  }

  Status stale(const SyncPlan& plan, DownloadProgress& progress) {
    if (plan.to_delete.empty()) return {};
    progress.emit_status("Очистка устаревших файлов...");
    for (const auto& path : plan.to_delete) {
      // The rename is tried only once remove_stale has given up.
      if (remove_stale(path) || move_aside(path)) continue;
      std::string text = forward_slashes(path.string());
      // A leftover outside "/mods/" does not fail the run; the loop goes on to the next path.
      if (text.find("/mods/") == std::string::npos) continue;
      std::string mod = path.filename().string();
      if (!utf8::valid(mod)) mod = "мод";
      log::warn(kLog, "[Sync] Устаревший мод занят и не удаляется: {}", mod);
      return fail(fmt::format(fmt::runtime(kBusyModText), mod));
    }
    return {};
  }

  Status run() {
    // Declared at the top so that a lock taken here lasts until run() returns, covering the
    // planning as well as the writes.
    std::optional<FolderLock> own;
    // The caller's lock counts only if its key matches this folder; a lock on another folder does
    // not cover this one.
    if (hooks.held == nullptr || hooks.held->key() != folder_lock_key(game_dir)) {
      auto lock = FolderLock::try_lock(game_dir);
      if (!lock) return fail(lock.error());
      own.emplace(std::move(*lock));
    }

    std::error_code ec;
    fs::create_directories(game_dir, ec);
    if (ec) return fail(fmt::format("mkdir game_dir: {}", files::os_error(ec.value())));

    launch_event::emit_launch(app, launcher::tuning::text(launcher::texts::kLaunchSyncCompare), 56);
    warn_archives_in_managed_dirs(index);

    // The cache is read while the folder is surveyed: on a large pack the
    // two take about as long as each other.
    auto loading = rt::Runtime::get().submit_blocking([this] { return HashCache::load(game_dir); });
    FolderSurvey survey = survey_folder(game_dir, index);
    // get() waits for the load to finish, since the plan needs the remembered digests.
    SharedHashCache cache(loading.get());
    const SyncPlan plan = build_sync_plan(game_dir, index, cache, std::move(survey));
    log::info(kLog, "V3 delta-sync: {} скачать, {} удалить, {} архивов, {:.1} MB",
              plan.to_download.size(), plan.to_delete.size(), plan.archives.size(),
              static_cast<double>(plan.total_bytes) / 1048576.0);

    auto client = download_client();
    if (!client) return fail(client.error());
    // The total covers archives and files together, so both steps advance the same counter.
    DownloadProgress progress(app, plan.total_bytes);

    // Archives go first, so a listed file fetched in this run replaces whatever an archive
    // unpacked under the same path.
    if (auto st = archives(plan, *client, progress); !st) return st;
    if (auto st = files(plan, *client, progress, cache); !st) return st;
    if (auto st = stale(plan, progress); !st) return st;

    // An unchanged cache is not written again: a no-op run writes nothing.
    if (plan.hashed > 0 || !plan.to_download.empty()) {
      // Deletions and archives add no cache entries, so on their own they do not lead here.
      cache.with([&](HashCache& c) { c.save(game_dir); });
    }
    return {};
  }
};

}  // namespace

Status sync_v3(AppHandle& app, const fs::path& game_dir, const IndexV3& index,
               const SyncHooks& hooks) {
  // A token given in the hooks replaces the runtime's; the two are not combined.
  std::stop_token stop = hooks.stop ? *hooks.stop : rt::Runtime::get().stop_token();
  Run run{app, game_dir, index, hooks, stop};
  return run.run();
}

}  // namespace brevanto::minecraft::sync
