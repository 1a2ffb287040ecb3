/*
 * Keeps the keys of busy folders in one process-wide set under one mutex: taking a lock inserts
 * its key, and the holder's release or destruction erases it.
 */
#include "minecraft/folder_lock.hpp"

#include <mutex>
#include <set>
#include <system_error>

namespace brevanto::minecraft::sync {
namespace {

namespace fs = std::filesystem;

std::mutex held_mu;
std::set<std::string, std::less<>> held;

}  // namespace

std::string folder_lock_key(const fs::path& game_dir) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(game_dir, ec), ec);
  if (ec) p = fs::absolute(game_dir, ec).lexically_normal();
  std::string key = p.string();
  while (key.size() > 1 && key.ends_with('/')) key.pop_back();
  return key;
}

Result<FolderLock> FolderLock::try_lock(const fs::path& game_dir) {
  std::string key = folder_lock_key(game_dir);
  std::lock_guard lock(held_mu);
  // The insertion is both the test and the claim, so two threads cannot both win.
  if (!held.insert(key).second) return fail(std::string(kFolderBusyText));
  return FolderLock(std::move(key));
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // Without this the old folder's key would stay in the set and block it until the process ends.
    release();
    key_ = std::move(other.key_);
    other.key_.clear();
  }
  return *this;
}

void FolderLock::release() noexcept {
  if (key_.empty()) return;
  std::lock_guard lock(held_mu);
  held.erase(key_);
  key_.clear();
}

}  // namespace brevanto::minecraft::sync
