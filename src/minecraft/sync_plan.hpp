// The sync plan: what a synchronisation has to do to bring the game folder
// in line with the verified pack index (files to fetch, stale files to
// delete, archives to fetch and unpack, bytes to download). A function of
// the index, the folder and the hash cache; it changes nothing on disk and
// uses no network. Digests it computes are recorded in the cache.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "minecraft/hash_cache.hpp"
#include "minecraft/pack_index.hpp"

namespace brevanto::minecraft::sync {

struct SyncPlan {
  std::vector<std::string> to_download;          // keys of `files`, as the index writes them
  std::vector<std::filesystem::path> to_delete;  // absolute, in the order the walk found them
  std::vector<std::string> archives;             // keys of `archives`
  std::uint64_t total_bytes = 0;                 // the index's sizes of all the above
  // Files whose digest the cache did not hold for their size and time, so
  // they were read (and the cache has new entries).
  std::size_t hashed = 0;
};

// Builds the plan (blocking: it stats every listed file and hashes those
// whose size or time changed; run it on a worker or the blocking pool).
// - A file with an empty digest is never fetched (it could not be
//   verified): it is skipped with a warning and stays known, not stale.
// - A user-owned file is fetched only when nothing exists under its path.
// - Any other file is fetched when it is missing, unreadable or its digest
//   (through the cache) differs, letter case aside.
// - The stale walk covers each existing managed folder that is not
//   protected; it never follows a link: a link inside is itself kept or
//   stale, and a managed folder reached through a link is not walked.
//   ".tmp" files are stale; protected, user-owned and listed files kept.
// - An archive is fetched unless its marker holds its digest (case free);
//   one with an empty digest is skipped with a warning.
SyncPlan build_sync_plan(const std::filesystem::path& game_dir, const IndexV3& index,
                         SharedHashCache& cache);

// What a plan needs of the disk besides the file contents, gathered before
// the hash cache is at hand so that a run can load the cache meanwhile: the
// state of each listed file (in the order of the index's `files`) and the
// stale walk's finds.
struct FolderSurvey {
  struct Seen {
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;  // whole seconds since 1970; 0 when unknown or earlier
    std::uint32_t mtime_nsec = 0;
  };
  std::vector<std::optional<Seen>> files;  // nothing: nothing there (following links)
  std::vector<std::filesystem::path> stale;
};
FolderSurvey survey_folder(const std::filesystem::path& game_dir, const IndexV3& index);

// The plan from a survey of the same folder and index.
SyncPlan build_sync_plan(const std::filesystem::path& game_dir, const IndexV3& index,
                         SharedHashCache& cache, FolderSurvey survey);

// `rel` with every "\" read as "/".
std::string forward_slashes(std::string_view rel);

// Whether the index path `rel` ("\" read as "/") stays inside the game
// folder: not absolute, no drive, no "..", no NUL.
bool stays_inside(std::string_view rel);

// `game_dir` joined with the index path `rel` ("\" read as "/"), or nothing
// when `rel` could leave the folder (absolute, a drive, a "..", a NUL).
std::optional<std::filesystem::path> game_path(const std::filesystem::path& game_dir,
                                               std::string_view rel);

// Whether every component of `rel` below `game_dir` that exists is a real
// folder and not a link (missing components are fine).
bool no_links_below(const std::filesystem::path& game_dir, std::string_view rel);

// Logs a warning for each archive whose `extract_to` lies inside a managed
// folder: the next run's stale walk would delete what it unpacked.
void warn_archives_in_managed_dirs(const IndexV3& index);

}  // namespace brevanto::minecraft::sync
