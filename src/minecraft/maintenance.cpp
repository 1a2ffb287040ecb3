/*
 * Deletes and repairs game files on the page's request, and answers whether a game is using a
 * folder. Both commands keep one order: refuse while a game runs, try the folder's lock, get a
 * fresh index, ask about the game once more, and only then hand over to the verification or start
 * deleting. The lock object lives to the end of the command, and the work below receives a pointer
 * to it. The shared state is the recorded process id in launch_state, which the running check may
 * reset to 0.
 */
#include "minecraft/maintenance.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process_tree.hpp"
#include "core/unicode.hpp"
#include "launcher/config.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/index_fetch.hpp"
#include "minecraft/launch_state.hpp"
#include "minecraft/migrate.hpp"
#include "minecraft/running_game.hpp"
#include "minecraft/sync.hpp"
#include "minecraft/sync_run.hpp"

namespace brevanto::minecraft::maintenance {
namespace {

namespace fs = std::filesystem;
namespace texts = launcher::texts;
namespace tuning = launcher::tuning;

constexpr std::string_view kLog = "Brevanto::minecraft::sync";

// Deletes one top-level entry: a folder with all it holds, anything else
// (a link to a folder included: the link goes, its target stays) by itself.
std::error_code remove_entry(const fs::path& path) {
  std::error_code ec;
  // The status of the entry itself, not of what a link points to, so a link to a folder has the
  // type symlink and takes the plain remove below. Following it here would send remove_all down
  // the folder branch.
  const auto type = fs::symlink_status(path, ec).type();
  if (ec) return ec;
  if (type == fs::file_type::directory) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  return ec;
}

}  // namespace

bool recorded_game_alive() {
  // Read once, so the search and the exchange below speak of the same id even when another thread
  // stores a new one in between. 0 means no game is recorded.
  const std::uint32_t pid = launch_state::ACTIVE_MINECRAFT_PID.load();
  if (pid == 0) return false;
  const auto table = proc::snapshot();  // zombies are left out
  const bool alive = std::any_of(table.begin(), table.end(),
                                 [&](const proc::ProcessEntry& e) { return e.pid == pid; });
  if (alive) return true;
  // Only this id is cleared: a game started meanwhile keeps its own.
  std::uint32_t expected = pid;
  // With 4100 looked up and 4200 stored since, the comparison with 4100 fails and 4200 stays; a
  // plain store of 0 would wipe it.
  launch_state::ACTIVE_MINECRAFT_PID.compare_exchange_strong(expected, 0);
  return false;
}

bool game_running(const fs::path& game_dir) {
  // The recorded id is asked first; the search for a game from outside this session runs only when
  // that one is gone.
  if (recorded_game_alive()) return true;
  if (auto pid = running_game::foreign_game_running(game_dir)) {
    log::warn(kLog, "Игра работает мимо этой сессии (PID {}): папку {} не трогаем", *pid,
              unicode::to_valid_utf8(game_dir.native()));
    return true;
  }
  return false;
}

Status game_running_guard(const texts::Key& refusal, const fs::path& game_dir) {
  if (game_running(game_dir)) return fail(tuning::text(refusal));
  return {};
}

// Folders are compared by device and inode, not by their text, so another spelling of the path or
// a link to the folder is still recognised. For the home /home/user the folders /home/user, /home
// and / are compared in turn.
bool holds_home(const fs::path& game_dir) {
  const auto home = paths::home_dir();
  if (!home) return false;
  struct stat game {};
  // A game folder that cannot be looked up, one not created yet for example, has no inode to
  // compare and counts as not holding the home.
  if (::stat(game_dir.c_str(), &game) != 0) return false;
  std::error_code ec;
  // Links in the home path are resolved first, so that each parent_path step below goes to the
  // real parent folder.
  fs::path dir = fs::weakly_canonical(*home, ec);
  if (ec || !dir.is_absolute()) return false;
  for (;;) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && st.st_dev == game.st_dev && st.st_ino == game.st_ino) {
      return true;
    }
    // "/" has no relative part, so the climb ends here, after the root itself has been compared.
    if (!dir.has_relative_path()) return false;
    dir = dir.parent_path();
  }
}

Result<sync::IntegrityReport> force_verify_integrity(AppHandle& app,
                                                     const sync::VerifyOptions& options) {
  const fs::path game_dir = launcher::config::get_config(app).get_absolute_game_dir(app);
  if (auto st = game_running_guard(texts::kVerifyGameRunning, game_dir); !st) {
    return fail(st.error());
  }
  // The lock is tried, not waited for: a folder in use gives the busy text. It is held until this
  // function returns, over the index fetch and the whole repair.
  auto lock = sync::FolderLock::try_lock(game_dir);
  if (!lock) return fail(tuning::text(texts::kVerifyBusy));

  auto index = sync::fresh_index_or_error(app, game_dir);
  if (!index) return fail(index.error());
  // Asked again with the lock held, just before the first file is touched:
  // a launch that started the game meanwhile recorded it before it let the
  // lock go.
  if (auto st = game_running_guard(texts::kVerifyGameRunning, game_dir); !st) {
    return fail(st.error());
  }
  // The caller's options are const, so a copy carries the pointer to the lock. The pointer stays
  // good because `lock` outlives the call below.
  sync::VerifyOptions held = options;
  held.sync.held = &*lock;
  return sync::verify_and_repair(app, game_dir, *index, held);
}

Result<std::string> reset_game_data(AppHandle& app, const ResetOptions& options) {
  const fs::path game_dir = launcher::config::get_config(app).get_absolute_game_dir(app);
  if (auto st = game_running_guard(texts::kResetGameRunning, game_dir); !st) {
    return fail(st.error());
  }
  // The folder itself is judged before the lock and the index fetch, so a refused folder costs no
  // download.
  if (launcher::game_folder::is_filesystem_root(game_dir)) {
    return fail(tuning::text_with(texts::kResetRootRefused,
                                  {{"dir", unicode::to_valid_utf8(game_dir.native())}}));
  }
  // The home folder, or one above it, holds the user's own folders, and
  // game-owned names match some of them ("downloads" is "Downloads" to a
  // test that ignores case).
  if (holds_home(game_dir)) {
    return fail(tuning::text_with(texts::kResetHomeRefused,
                                  {{"dir", unicode::to_valid_utf8(game_dir.native())}}));
  }
  auto lock = sync::FolderLock::try_lock(game_dir);
  if (!lock) return fail(tuning::text(texts::kResetBusy));

  // Without an index the pack could not be installed again, so a failed fetch ends the reset while
  // the old files are still there.
  auto index = sync::fresh_index_or_error(app, game_dir);
  if (!index) return fail(index.error());
  // Asked again with the lock held, just before the first deletion.
  if (auto st = game_running_guard(texts::kResetGameRunning, game_dir); !st) {
    return fail(st.error());
  }

  std::size_t removed = 0;
  std::size_t kept = 0;
  std::vector<std::string> left;
  std::error_code ec;
  // The paths are gathered before anything is deleted: whether a directory iterator still shows
  // entries removed after it was opened is unspecified.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(game_dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const auto& path : entries) {
    // The cleaned-up name serves the ownership test, the log and the answer; the deletion uses the
    // original path, whose bytes may not be valid UTF-8.
    const std::string name = unicode::to_valid_utf8(path.filename().native());
    if (!launcher::game_folder::is_game_owned(name)) {
      ++kept;
      continue;
    }
    // An error_code is true when it holds an error, so this branch is the failed deletion. It is
    // noted and the loop goes on, so one stubborn entry does not stop the rest.
    if (auto err = options.remove_entry ? options.remove_entry(path) : remove_entry(path)) {
      log::warn(kLog, "[RESET] Не удалось удалить {}: {}", name, err.message());
      left.push_back(name);
      continue;
    }
    ++removed;
  }
  log::info(kLog, "[RESET] Удалено записей игры: {}, чужого не тронуто: {}", removed, kept);

  fs::create_directories(game_dir, ec);
  sync::SyncHooks run_hooks = options.sync;
  // The synchronisation gets the lock already held here, so the folder stays locked from the first
  // deletion until the pack is back.
  run_hooks.held = &*lock;
  if (auto st = sync::sync_v3(app, game_dir, *index, run_hooks); !st) return fail(st.error());
  // Without the marker, detect_legacy would take the refilled folder for the older layout as soon
  // as it has a `mods`, `versions` or `assets` folder. The pack is installed by now, so a failed
  // write is only logged.
  if (auto st = migrate::write_lockfile(game_dir); !st) {
    log::warn(kLog, "[RESET] Метка раскладки не записана: {}", st.error());
  }

  // Entries that could not be deleted outrank the count of kept ones: with both, only the names
  // are told, for example "mods, config".
  if (!left.empty()) {
    return tuning::text_with(texts::kResetDoneLeft,
                             {{"names", fmt::format("{}", fmt::join(left, ", "))}});
  }
  if (kept > 0) return tuning::text_with(texts::kResetDoneKept, {{"count", std::to_string(kept)}});
  return tuning::text(texts::kResetDone);
}

}  // namespace brevanto::minecraft::maintenance
