// One job at a time per game folder, within this process: the
// synchronisation run, the forced verification, the reset and the
// relocation each hold the folder's lock while they change it, and a
// second job on the same folder is refused at once rather than queued.
// Folders are told apart by their canonical path, so a link or a spelling
// with "." or a trailing "/" names the same folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brevanto::minecraft::sync {

// The refusal the user sees while another job works on the folder.
inline constexpr std::string_view kFolderBusyText =
    "С папкой игры уже работает другая операция (синхронизация, проверка, сброс или перенос). "
    "Дождитесь её окончания и повторите.";

// Holds one game folder's lock until it is destroyed. Movable, not copyable.
class FolderLock {
 public:
  // The lock of `game_dir` when no other holder has it, else
  // `kFolderBusyText`. The folder need not exist yet.
  static Result<FolderLock> try_lock(const std::filesystem::path& game_dir);

  FolderLock(FolderLock&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { release(); }

  // The canonical path the lock is kept under.
  const std::string& key() const { return key_; }

 private:
  explicit FolderLock(std::string key) : key_(std::move(key)) {}
  void release() noexcept;

  std::string key_;  // empty once moved from
};

// The key a folder's lock is kept under: the absolute path with links of
// its existing part resolved, "." and ".." folded and no trailing "/".
std::string folder_lock_key(const std::filesystem::path& game_dir);

}  // namespace brevanto::minecraft::sync
