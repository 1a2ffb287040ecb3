// The page's maintenance commands on the game folder: the forced
// verification with repair, and the reset that deletes what belongs to the
// game or the launcher and installs the pack again. Both refuse while a
// game runs in the folder (the one this launcher started, or one an earlier
// run left running), asking again once they hold the folder's lock, and
// both work under that lock, so they never overlap with each other, a
// launch's synchronisation or a relocation of the same folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "launcher/texts.hpp"
#include "minecraft/verify.hpp"

namespace brevanto::minecraft::maintenance {

// Whether the game recorded in ACTIVE_MINECRAFT_PID still runs. An id whose
// process is gone (or has only its zombie left) is cleared on the way.
bool recorded_game_alive();

// Whether a game runs in `game_dir`: the one recorded, or a Java process
// whose command line names the folder (a game an earlier run of the
// launcher started, found the way Play finds it).
bool game_running(const std::filesystem::path& game_dir);

// Refuses with `refusal`'s text while a game runs in `game_dir`.
Status game_running_guard(const launcher::texts::Key& refusal,
                          const std::filesystem::path& game_dir);

// Whether `game_dir` is the user's home folder or a folder above it.
bool holds_home(const std::filesystem::path& game_dir);

// The verify command: the report, or the guard's, the lock's, the index
// fetch's or the verification's text.
Result<sync::IntegrityReport> force_verify_integrity(AppHandle& app,
                                                     const sync::VerifyOptions& options = {});

// The reset command: the user text of what was done, or the failure's text.
// Nothing is deleted before a fresh index is at hand; entries that could
// not be deleted are named in the answer.
struct ResetOptions {
  sync::SyncHooks sync;
  // Deletes one top-level entry; empty: a folder recursively, anything else
  // (a link to a folder included) by itself. Tests run as root, where every
  // deletion succeeds, so they make one fail here.
  std::function<std::error_code(const std::filesystem::path&)> remove_entry;
};
Result<std::string> reset_game_data(AppHandle& app, const ResetOptions& options = {});

}  // namespace brevanto::minecraft::maintenance
