// The synchronisation run: brings the game folder in line with the verified
// pack index. In order: the plan; the changed archives, fetched, verified
// and unpacked one at a time (each one's marker stored at once); the files,
// fetched on one multi handle at most `parallel` at a time; the stale files
// removed (or moved aside when busy); the hash cache stored. Progress goes
// to the page as "launch-status" events. One run per game folder at a time.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <system_error>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/pack_index.hpp"

namespace brevanto::minecraft::sync {

// Seams and slow constants of a run, for tests.
struct SyncHooks {
  // Given a download's wanted pause before a retry (2^k s), the pause to
  // take. Empty: as wanted.
  std::function<std::chrono::milliseconds(std::chrono::milliseconds wanted)> pause;
  // The pause between attempts to remove a stale file.
  std::chrono::milliseconds removal_pause{400};
  // Removes one stale file (not a folder); empty: unlink. Tests run as
  // root, where nothing is ever busy, so they make a file busy here.
  std::function<std::error_code(const std::filesystem::path&)> remove_file;
  // Moves a busy stale file aside; empty: rename.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      move_aside;
  // A download slower than `low_speed_bytes` a second for `low_speed_time`
  // fails its attempt (and is retried as any failed attempt).
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  // Ends the run early (the downloads in flight included); the runtime's
  // token by default, which the launcher's closing requests.
  std::optional<std::stop_token> stop;
  // The caller's own lock of this game folder (a launch, a verification or
  // a reset that syncs as one of its steps): the run then takes none of its
  // own.
  const FolderLock* held = nullptr;
};

// The text of a busy mod that could be neither removed nor moved aside.
inline constexpr std::string_view kBusyModText =
    "Файл сборки {} занят другой программой и не может быть обновлён. Закройте игру, "
    "лаунчер-обновлятор или антивирусную проверку и повторите запуск.";

// Runs the synchronisation (blocking; call it from a worker). Success, or
// the error text for the user: the folder lock's refusal while another job
// works on the folder, "mkdir game_dir: {}", the download client's, an
// archive's download or extraction error, "{key}: {error}" for the first
// failed file in plan order, or the busy-mod text.
Status sync_v3(AppHandle& app, const std::filesystem::path& game_dir, const IndexV3& index,
               const SyncHooks& hooks = {});

}  // namespace brevanto::minecraft::sync
