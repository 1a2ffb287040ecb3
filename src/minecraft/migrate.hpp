// The older layout of the game folder (v2: pack archives waiting to be
// unpacked, a runtime in `runtime/java`, the older launcher's temporary
// files, none of the present bookkeeping) and its one-time conversion
// before the first synchronisation, which reuses what the user already has:
// the archives are unpacked, the old leftovers deleted, the hash cache is
// filled with the digests of the files already present, and archives whose
// content is evidently in place are marked as unpacked. The present layout
// is marked by ".v3_migrated", which the launch writes after its first
// successful synchronisation.
#pragma once
#include <filesystem>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "minecraft/pack_index.hpp"

namespace brevanto::minecraft::migrate {

inline constexpr std::string_view kLayoutMarker = ".v3_migrated";

// ".v3_migrated" in the game folder is a regular file (links followed).
bool is_migrated(const std::filesystem::path& game_dir);

// Not migrated, and `mods`, `versions` or `assets` is a folder there.
bool detect_legacy(const std::filesystem::path& game_dir);

// Writes the layout marker in place: "v3.0.0\nmigrated_at=<unix seconds>\n".
// The game folder is not created.
Status write_lockfile(const std::filesystem::path& game_dir);

// The conversion, with "launch-status" events 40 to 50 (blocking; call it
// from a worker). Fails only when work handed to the blocking pool cannot
// complete; everything else is logged and passed over.
Status run_local_migration(const std::filesystem::path& game_dir, const sync::IndexV3& index,
                           AppHandle& app);

// Renames the folder `from` to `to` when `to` does not exist (its parents
// are created); true when it did.
bool rename_if_absent(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace brevanto::minecraft::migrate
