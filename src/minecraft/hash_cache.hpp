// What the launcher remembers about the game folder between runs, so that
// an unchanged pack costs no reading:
// - the hash cache ".v3_hash_cache.json": each file's SHA-256 with the size
//   and modification time it had then; a file whose size and time still
//   match is not read again;
// - the archive markers ".v3_archives.json": the digest of the copy of each
//   pack archive last unpacked.
// Both files are bookkeeping only: a missing or damaged one is read as
// empty (every digest is computed again, every archive unpacked again) and
// a failed save is silent.
//
// Every call here blocks on the disk, the digests on whole files: never on
// the main thread. A verification and a migration hash on the runtime's
// blocking pool (rt::Runtime::submit_blocking); the sync plan reads the
// cache and hashes the files that changed on the worker that builds it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/record.hpp"
#include "core/result.hpp"

namespace brevanto::minecraft::sync {

inline constexpr std::string_view kHashCacheFile = ".v3_hash_cache.json";
inline constexpr std::string_view kArchiveMarkersFile = ".v3_archives.json";

// One remembered digest and the file's state when it was computed.
struct HashCacheEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970; 0 when unknown or earlier
  std::string sha256;       // 64 lower-case hexadecimal digits
  // The nanoseconds of the modification time, so that a file rewritten
  // within one second is not taken as unchanged. Absent in entries written
  // by launchers that kept whole seconds only: those match on the seconds.
  std::optional<std::uint32_t> mtime_nsec;
};

struct HashCache {
  // Keyed by the path relative to the game folder exactly as the caller
  // gave it (callers normalise separators).
  std::map<std::string, HashCacheEntry> entries;

  // The cache stored in `game_dir`, or an empty one when the file is
  // missing, unreadable or not a valid cache (one bad entry voids it all).
  static HashCache load(const std::filesystem::path& game_dir);
  // Replaces the stored cache (compact JSON, through a temporary file of
  // this writer's own). The folder is not created; failures are silent.
  void save(const std::filesystem::path& game_dir) const;
};

// A hash cache shared by the digests of one operation (a synchronisation, a
// verification, a migration), which may run on several threads.
class SharedHashCache {
 public:
  SharedHashCache() = default;
  explicit SharedHashCache(HashCache cache) : cache_(std::move(cache)) {}
  SharedHashCache(const SharedHashCache&) = delete;
  SharedHashCache& operator=(const SharedHashCache&) = delete;

  // Runs `f(HashCache&)` with the cache locked and gives its result.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(cache_);
  }
  // The same when the cache is free right now; false (and `f` not run)
  // while another holder has it.
  template <class F>
  bool try_with(F&& f) {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    std::forward<F>(f)(cache_);
    return true;
  }

 private:
  std::mutex mu_;
  HashCache cache_;
};

// The SHA-256 of `game_dir`/`rel` as 64 lower-case hexadecimal digits, or
// nothing when the file cannot be examined or read. A remembered digest is
// taken when the file's size and modification time are those recorded;
// otherwise the file is read (with the cache unlocked, so other files go on
// meanwhile) and the new digest recorded, unless the file changed while it
// was read.
std::optional<std::string> cached_sha256(const std::filesystem::path& game_dir,
                                         std::string_view rel, SharedHashCache& cache);

// The SHA-256 of a regular file, streamed through one 256 KiB buffer, as 64
// lower-case hexadecimal digits; or the error that stopped it (anything but
// a regular file is refused without reading, so a FIFO cannot block it).
Result<std::string> compute_sha256(const std::filesystem::path& path);

// Archive name -> digest of the copy last unpacked.
using ArchiveMarkers = std::map<std::string, std::string>;

// The stored markers, or none when the file is missing, unreadable or not a
// JSON object of texts.
ArchiveMarkers load_archive_markers(const std::filesystem::path& game_dir);
// Rewrites the marker file in place as two-space JSON ("{}" when empty, no
// final line feed). Failures are silent.
void save_archive_markers(const std::filesystem::path& game_dir, const ArchiveMarkers& markers);

// The exact bytes `save_archive_markers` writes.
std::string archive_markers_text(const ArchiveMarkers& markers);

#ifdef BREVANTO_TEST_HOOKS
namespace testing {
// How many files `compute_sha256` has opened for reading so far.
std::uint64_t content_reads();
// Called by `compute_sha256` before it reads a file; empty: nothing.
void set_before_read(std::function<void()> hook);
}  // namespace testing
#endif

}  // namespace brevanto::minecraft::sync

namespace brevanto::record {

template <>
struct Schema<minecraft::sync::HashCacheEntry> {
  using T = minecraft::sync::HashCacheEntry;
  static constexpr std::string_view name = "HashCacheEntry";
  static constexpr auto fields = std::make_tuple(
      required("size", &T::size), required("mtime", &T::mtime), required("sha256", &T::sha256),
      optional("mtime_nsec", &T::mtime_nsec).skip_if_absent());
};

template <>
struct Schema<minecraft::sync::HashCache> {
  using T = minecraft::sync::HashCache;
  static constexpr std::string_view name = "HashCache";
  static constexpr auto fields = std::make_tuple(optional("entries", &T::entries));
};

}  // namespace brevanto::record
