// Getting a pack index whose signature we checked ourselves: from all
// mirrors at once (the remote settings' candidates, then the built-in
// ones), or, when none yields one, from the last verified copy kept in the
// game folder as ".v3_index_signed.json" and marked stale. Every read of
// that copy checks its signature again, so a damaged or edited copy is
// never used.
//
// The calls block on the network and the disk: run them as a task of the
// runtime, never on the main thread.
#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "minecraft/pack_index.hpp"

namespace brevanto::minecraft::sync {

// The last verified copy, in the game folder.
inline constexpr std::string_view kIndexCacheFile = ".v3_index_signed.json";

struct FetchedIndex {
  IndexV3 index;
  bool stale = false;  // from the cached copy, not from a mirror during this call
  // A mirror's copy was signed but refused (a path that leaves the game
  // folder, say): the server is reachable, its index is not usable.
  bool refused = false;
};

// What the player reads when the pack's signed index was refused (the
// reason is in the log).
inline constexpr std::string_view kIndexRefusedText =
    "Индекс сборки с сервера отклонён: в нём есть недопустимые пути к файлам. Игру нельзя "
    "обновить, пока администрация сервера не исправит сборку.";

// The built-in mirrors of "index_v3.json", in order: the operator's download
// host, then the code host's raw files.
std::vector<std::string> default_index_mirrors();

// The verified index from the first mirror in list order whose copy passes
// `parse_signed_index`, stored as the new cached copy (a failure to store is
// ignored); else the cached copy with `stale` set. `candidates` are the
// remote settings' `index_mirrors`: trimmed, https only, each once, before
// the built-in mirrors. Fails with a Russian text when there is neither:
// `kIndexRefusedText` when a signed copy came but was refused.
Result<FetchedIndex> fetch_index_v3_verified(const std::filesystem::path& game_dir,
                                             std::span<const std::string> candidates);

// The same with the remote settings' mirrors, refusing the cached copy: an
// index fetched during this call, or `kIndexRefusedText`, or the text of
// "verify.no_index".
Result<IndexV3> fresh_index_or_error(AppHandle& app, const std::filesystem::path& game_dir);

}  // namespace brevanto::minecraft::sync
