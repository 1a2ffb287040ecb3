/*
 * Recognises the older layout by a missing marker and a few folder names, and converts it step by
 * step. The order matters: old archives are unpacked first, so that the hashing and the search for
 * unpacked archives see their files too. The conversion does not write the layout marker; until
 * write_lockfile is called, the folder can still be detected as old. Heavy steps go through
 * rt::run_blocking, whose own failure ends the conversion, while a broken archive or a file that
 * will not go does not. rename_if_absent stands apart from this and moves one folder.
 */
#include "minecraft/migrate.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/regular_file.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "launcher/texts.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/extract.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/launch_event.hpp"
#include "minecraft/sync.hpp"

namespace brevanto::minecraft::migrate {
namespace {

namespace fs = std::filesystem;
namespace texts = launcher::texts;
namespace tuning = launcher::tuning;
using launch_event::emit_launch;

constexpr std::string_view kLog = "Brevanto::minecraft::migrate";
// Unpacked in this order, each into the game folder itself.
constexpr std::array<std::string_view, 3> kLegacyArchives{"client-config.zip", "config.zip",
                                                          "mods.zip"};
constexpr std::array<std::string_view, 4> kLegacyJavaFiles{"java.zip", "java.tar.gz",
                                                           "java.zip.part", "java.tar.gz.part"};

// An archive of the index, by its bare file name, and the paths that must all exist for it to
// count as unpacked.
struct Evidence {
  std::string_view archive;
  std::array<std::string_view, 2> paths;  // empty entries impose nothing
};
// For example, libraries.zip needs both `libraries/com` and `libraries/org`; with one of them
// missing it stays unmarked.
constexpr std::array<Evidence, 4> kEvidence{{
    {"assets.zip", {"assets/indexes", "assets/objects"}},
    {"libraries.zip", {"libraries/com", "libraries/org"}},
    {"versions.zip", {"versions/1.21.1/1.21.1.jar", ""}},
    {"shaderpacks.zip", {"shaderpacks", ""}},
}};

// Links are followed. A path that is missing or cannot be read gives false, not an error, and the
// folder test below does the same.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

// JSON quoting escapes line breaks and other control characters, so a strange folder name cannot
// split a log line. The text is made valid UTF-8 first because dump throws on invalid bytes.
std::string quoted(const fs::path& p) {
  return nlohmann::json(unicode::to_valid_utf8(p.native())).dump();
}

}  // namespace

bool is_migrated(const fs::path& game_dir) {
  return is_regular(game_dir / std::string(kLayoutMarker));
}

bool detect_legacy(const fs::path& game_dir) {
  // The marker decides first: a converted folder also has `mods` and the others. A new, empty
  // folder has neither and is not taken for an old one.
  if (is_migrated(game_dir)) return false;
  return is_folder(game_dir / "mods") || is_folder(game_dir / "versions") ||
         is_folder(game_dir / "assets");
}

Status write_lockfile(const fs::path& game_dir) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative count; it is written as 0.
  const auto secs =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  return regular_file::write_in_place(game_dir / std::string(kLayoutMarker),
                                      fmt::format("v3.0.0\nmigrated_at={}\n", secs));
}

Status run_local_migration(const fs::path& game_dir, const sync::IndexV3& index, AppHandle& app) {
  emit_launch(app, tuning::text(texts::kLaunchMigrate), 40);
  log::info(kLog, "Запуск миграции v2 -> v3 в {}", game_dir.string());
  std::error_code ec;

  // The pack archives an older launcher left to unpack.
  for (auto name : kLegacyArchives) {
    const fs::path zip = game_dir / std::string(name);
    if (!is_regular(zip)) continue;
    emit_launch(app, fmt::format("Распаковка легаси-архива {}...", name), 42);
    auto done = rt::run_blocking("Spawn распаковки",
                                 [zip, game_dir] { return sync::extract_zip(zip, game_dir); });
    // Two results are nested here: the outer one says whether the job ran at all and ends the
    // conversion if not, the inner one whether the archive could be unpacked.
    if (!done) return fail(done.error());
    if (!*done) {
      // A damaged archive is deleted just like an unpacked one, so the next run does not stumble
      // over it again.
      log::warn(kLog, "Легаси-архив {} повреждён ({}), удаляем", name, done->error());
      fs::remove(zip, ec);
    } else {
      fs::remove(zip, ec);
      log::info(kLog, "Легаси-архив {} распакован и удалён", name);
    }
  }

  // Top-level leftovers: the older launcher's temporaries, old Java archives.
  fs::directory_iterator it(game_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = unicode::to_valid_utf8(it->path().filename().native());
    // Protected names are left alone even when they would match below, and so are folders.
    if (sync::is_protected(name) || !is_regular(it->path())) continue;
    // The prefix covers whatever follows it, while the Java archives must match in full:
    // "java.zip.part" goes, "java.zip.old" stays.
    const bool legacy =
        name.starts_with(".tmp_") ||
        std::find(kLegacyJavaFiles.begin(), kLegacyJavaFiles.end(), name) != kLegacyJavaFiles.end();
    if (!legacy) continue;
    log::info(kLog, "Миграция: удаление легаси-файла {}", name);
    // A separate error code, because the loop's condition reads `ec`: a failed deletion stored
    // there would end the walk early.
    std::error_code rec;
    fs::remove(it->path(), rec);
  }

  const fs::path old_java = game_dir / "runtime" / "java";
  if (is_folder(old_java)) {
    emit_launch(app, tuning::text(texts::kLaunchMigrateJava), 44);
    auto removed = rt::run_blocking("Задача удаления runtime/java упала", [old_java] {
      std::error_code rec;
      fs::remove_all(old_java, rec);
      return true;
    });
    if (!removed) return fail(removed.error());
    log::info(kLog, "Старый runtime/java удалён");
  }

  // The digests of the pack's files already here, so the first
  // synchronisation fetches only what differs.
  emit_launch(app, tuning::text(texts::kLaunchMigrateHashes), 46);
  auto hashed = rt::run_blocking("Задача построения таблицы SHA-256 упала", [&game_dir, &index] {
    sync::SharedHashCache cache(sync::HashCache::load(game_dir));
    std::size_t count = 0;
    for (const auto& [key, meta] : index.files) {
      std::string rel = key;
      // Index keys may use "\", which is an ordinary character in a Linux file name: "mods\a.jar"
      // has to be looked up as "mods/a.jar".
      std::replace(rel.begin(), rel.end(), '\\', '/');
      // Files that are not here yet are passed over. For the others the digest itself is dropped:
      // the call is made for the entry it leaves in the cache.
      if (sync::is_protected(rel) || !is_regular(game_dir / rel)) continue;
      (void)sync::cached_sha256(game_dir, rel, cache);
      ++count;
    }
    // Saved once, after the whole loop, not per file.
    cache.with([&](const sync::HashCache& c) { c.save(game_dir); });
    return count;
  });
  if (!hashed) return fail(hashed.error());
  log::info(kLog, "Локальная таблица SHA-256 построена: {} файлов", *hashed);

  // Archives whose content is evidently unpacked already.
  sync::ArchiveMarkers markers = sync::load_archive_markers(game_dir);
  for (const auto& [name, meta] : index.archives) {
    // An existing mark is kept as it is, whatever digest it holds.
    if (markers.contains(name)) continue;
    // The part after the last "/": "packs/libraries.zip" gives "libraries.zip". Without a slash
    // rfind returns npos, and npos + 1 wraps to 0, which keeps the whole name.
    const std::string_view last = std::string_view(name).substr(name.rfind('/') + 1);
    auto ev = std::find_if(kEvidence.begin(), kEvidence.end(),
                           [&](const Evidence& e) { return e.archive == last; });
    if (ev == kEvidence.end()) continue;
    const bool present = std::all_of(ev->paths.begin(), ev->paths.end(), [&](std::string_view p) {
      std::error_code eec;
      return p.empty() || fs::exists(fs::status(game_dir / std::string(p), eec));
    });
    if (!present) continue;
    log::info(kLog, "Миграция: архив {} уже распакован, пропускаем загрузку", name);
    // The digest comes from the index; nothing is computed from the unpacked files, whose presence
    // is the only evidence.
    markers[name] = meta.sha256;
  }
  sync::save_archive_markers(game_dir, markers);

  emit_launch(app, tuning::text(texts::kLaunchMigrateDone), 50);
  return {};
}

bool rename_if_absent(const fs::path& from, const fs::path& to) {
  if (!is_folder(from)) return false;
  std::error_code ec;
  (void)fs::symlink_status(to, ec);
  // An error here is the wanted case: nothing could be found at `to`. The link itself is examined,
  // so even a dangling link counts as existing and is not replaced.
  if (!ec) return false;
  // An error of this step is overwritten by the rename, which fails by itself when the parent
  // folder is missing.
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
  // A rename cannot cross file systems; it then fails, `from` stays where it was and the result is
  // false.
  fs::rename(from, to, ec);
  if (ec) {
    log::warn(kLog, "Не удалось перенести {}: {}", quoted(from), ec.message());
    return false;
  }
  log::info(kLog, "Перенос данных мода: {} -> {}", quoted(from), quoted(to));
  return true;
}

}  // namespace brevanto::minecraft::migrate
