// The forced verification: the whole game folder checked against the
// verified pack index without trusting any remembered digest, what differs
// repaired, the Java runtime checked and the missing vanilla libraries
// fetched. Used by the launch when the operator asks for it and by the
// page's verify command.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_handle.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/pack_index.hpp"
#include "minecraft/sync_run.hpp"
#include "minecraft/vanilla_libraries.hpp"

namespace brevanto::minecraft::sync {

// What a verification found and repaired; the page gets it as it stands.
struct IntegrityReport {
  std::uint64_t checked = 0;          // entries of the index's `files`
  std::vector<std::string> restored;  // index keys fetched again (missing or changed)
  std::vector<std::string> removed;   // stale files deleted, relative, "/" separators
  std::vector<std::string> archives;  // archives fetched and unpacked again
  bool java_reinstall = false;        // the runtime was rejected and deleted
};

struct VerifyOptions {
  // Seams of the repair's synchronisation; `sync.held` is also the lock the
  // verification itself works under when the caller already holds it.
  SyncHooks sync;
  LibraryClientLimits libraries;
  // The page hears of the hashing at least this often, so the bar moves on
  // a large pack.
  std::chrono::milliseconds progress_every{500};
  // Files hashed at once; 0: one per processor, at most 16.
  std::size_t hash_threads = 0;
  // Whether the installed runtime may stay (the Java layer's judgement:
  // unpacked whole from the expected source, and it runs); one it refuses
  // is deleted for the next launch to install again. The caller hands it
  // down; without one the runtime is not judged.
  std::function<bool(const std::filesystem::path& runtime_dir, const IndexV3& index)> runtime_sound;
};

// Runs the verification (blocking; call it from a worker) under the game
// folder's lock. Progress: 20, then 20 to 55 while the files are hashed,
// the repair's own events when there is anything to repair, then 95.
// Fails with the folder lock's refusal, the repair's own text, or
// "библиотеки не докачаны: {}"; what was repaired before a failure stays.
Result<IntegrityReport> verify_and_repair(AppHandle& app, const std::filesystem::path& game_dir,
                                          const IndexV3& index, const VerifyOptions& options = {});

}  // namespace brevanto::minecraft::sync

template <>
struct brevanto::record::Schema<brevanto::minecraft::sync::IntegrityReport> {
  using T = brevanto::minecraft::sync::IntegrityReport;
  static constexpr std::string_view name = "IntegrityReport";
  static constexpr auto fields = std::make_tuple(
      record::required("checked", &T::checked), record::required("restored", &T::restored),
      record::required("removed", &T::removed), record::required("archives", &T::archives),
      record::required("java_reinstall", &T::java_reinstall));
};
