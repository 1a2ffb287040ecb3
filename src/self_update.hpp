// Self-update: replaces the launcher's own file with the executable of a
// newer signed release and restarts it.
//
// The release is streamed to "Brevanto.update.new" beside the launcher while
// it is hashed, its detached signature is checked against the release keys,
// and only then is it put in place by one rename. Until that rename the path
// holds the old launcher, after it the new one; the old file stays reachable
// as "Brevanto.update.old" (a hard link) until the next start removes it. A
// kill at any moment therefore leaves a runnable launcher at the path.
//
// When the launcher runs as an AppImage, the file replaced and restarted is
// the image named by APPIMAGE, not the executable inside its read-only
// mount. A launcher outside any image that was started by another AppImage
// application inherits that application's APPIMAGE: it is taken only when
// the running executable lies inside the image's mount, named by APPDIR.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "utils/release.hpp"

namespace brevanto::self_update {

inline constexpr std::string_view kNewName = "Brevanto.update.new";
inline constexpr std::string_view kOldName = "Brevanto.update.old";
// Far above any real build of the launcher.
inline constexpr std::uint64_t kMaxReleaseBytes = std::uint64_t{512} << 20;

// The launcher's file and the two update files beside it.
struct UpdatePaths {
  std::filesystem::path target;
  std::filesystem::path folder;
  std::filesystem::path new_file;
  std::filesystem::path old_file;
};

// The file an update replaces: the AppImage when APPIMAGE names a regular
// file and the running executable lies under the APPDIR mount, else the
// running executable (as it was when first asked).
Result<std::filesystem::path> update_target();
Result<UpdatePaths> update_paths(const std::filesystem::path& target);

// The executable asset: the first one whose name ends with "AppImage".
const utils::fetchmanifest::GithubAsset* find_executable_asset(
    const utils::fetchmanifest::GithubRelease& r);
// Its signature: the first asset named "<name>.sig", ASCII letters in any case.
const utils::fetchmanifest::GithubAsset* find_signature_asset(
    const utils::fetchmanifest::GithubRelease& r, std::string_view executable_name);

// The release message for an asset whose SHA-256 is already known (the
// downloaded file is hashed while it streams, never held whole).
std::string release_message_for_digest(std::string_view asset_name, std::string_view sha256_hex);

// Checks the signature document of an asset: its form, algorithm, signed file
// name, the release version in that name (fetchmanifest::file_is_of_tag),
// and the Ed25519 signature over the release message. Gives the id of the
// key that verified, or the reason.
Result<std::string> check_release_signature(std::string_view signature_doc,
                                            std::string_view asset_name, std::string_view tag_name,
                                            std::string_view sha256_hex);

// Puts a verified, executable "Brevanto.update.new" in place of the target:
// keeps the old file as "Brevanto.update.old", renames the new one over the
// target and flushes the folder. Failures name their step in Russian.
Status install_new_file(const UpdatePaths& paths,
                        const std::function<void(std::string_view)>& on_step = {});

// Starts the target with "--updated-from=<our id>" in its folder.
Result<pid_t> start_updated(const UpdatePaths& paths);

// Removes the leftovers of an earlier update beside the target (setup hook).
void cleanup_update_leftovers();

// Test seams: the file to replace instead of the running launcher, and a
// callback told the name of each step as it is reached.
struct Options {
  std::optional<std::filesystem::path> target;
  std::function<void(std::string_view step)> on_step;
  // A release body longer than this (or than the length its answer
  // declares) fails the download: a build is some hundred megabytes.
  std::uint64_t max_bytes = kMaxReleaseBytes;
  // A download slower than `low_speed_bytes` a second for `low_speed_time` fails.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
};

// Installs the release's executable and restarts into it. On success the new
// launcher runs and the shell has been asked to exit with 0. Blocks the
// calling task; one update at a time in the process.
Status perform_launcher_update(AppHandle& app, const utils::fetchmanifest::GithubRelease& release,
                               const Options& options = {});

// Command body: looks the release up and installs it when it is newer.
Result<nlohmann::json> do_launcher_update(AppHandle& app, const Options& options = {});

}  // namespace brevanto::self_update
