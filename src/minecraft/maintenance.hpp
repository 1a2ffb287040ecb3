// The page's maintenance commands on the game folder: the forced
// verification with repair, and the reset that deletes what belongs to the
// game or the launcher and installs the pack again. Both refuse while the
// game this launcher started is alive, and both work under the folder's
// lock, so they never overlap with each other, a launch's synchronisation
// or a relocation of the same folder.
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

// Refuses with `refusal`'s text while the recorded game runs.
Status game_running_guard(const launcher::texts::Key& refusal);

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
