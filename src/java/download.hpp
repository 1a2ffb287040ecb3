// The Java step of a launch: the game folder keeps one Java 21 runtime,
// `runtime/<dir_name>`, of the exact build the tuning names. A runtime that
// validates is used as it is. Otherwise the runtime archive is fetched from
// the operator's download host (its address: the pack index's `base_url`
// followed by the source's `file`), resuming an interrupted transfer with
// a Range request, with the runtime provider's public service as a second
// source; the archive must match the source's digest whichever source
// served it. It is then unpacked into a fresh runtime folder, marked with
// ".version_hash" and validated again.
//
// The archive downloads into a sibling part file (the archive's name with
// its last extension replaced by "part"), which survives failed attempts
// and restarts; beside it "<part>.source" names the address that wrote
// it, so bytes of two different sources are never joined.
//
// Blocking: run it from a worker of the runtime (the launch's task).
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "java/validate.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/pack_index.hpp"

namespace brevanto::java {

// Where the runtime archive comes from: a path below the index's
// `base_url` and the digest the archive must have.
struct RuntimeSource {
  std::string file;
  std::string sha256;
  bool operator==(const RuntimeSource&) const = default;
};

// The tuning's `linux` archive, else the index's `java.linux`, else the
// built-in archive below "java/".
RuntimeSource choose_runtime_source(const launcher::tuning::JavaTuning& tuning,
                                    const minecraft::sync::IndexV3* index);

// `runtime/<dir_name>` in the game folder; a `dir_name` that is not one
// plain path component (the folder is deleted recursively) gives "jre-21".
std::filesystem::path runtime_dir(const std::filesystem::path& game_dir,
                                  const launcher::tuning::JavaTuning& tuning);

// The archive's path with its last extension replaced by "part".
std::filesystem::path part_path(const std::filesystem::path& archive);

// The provider's address of its newest Java 21 runtime archive.
std::string provider_url();

// Removes what the previous layout left: `runtime/java` and the four old
// archives in the game folder. Failures are ignored.
void remove_legacy_java(const std::filesystem::path& game_dir);

struct DownloadJavaOptions {
  // Takes the pause before the next attempt (1, 2, 4 s); false: stop now.
  // Empty: a sleep that the runtime's shutdown ends.
  std::function<bool(std::chrono::milliseconds)> pause;
  // A body that would make the archive larger fails the source: a runtime
  // is some 50 MB, and a server streaming without end must not fill the disk.
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
  // A transfer slower than this for so long counts as broken and is
  // resumed by the next attempt.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
};

// Puts the archive in place, checked against `sha256` (an empty one matches
// no archive: every source then fails): an archive already there that
// matches is kept; else each source (`url`, then `second_url`
// or the provider's address) gets at most 3 attempts. The error recorded is
// the client's, "Не удалось создать директорию: {}", or "Не удалось
// загрузить Java даже с резервного источника".
Status download_java(std::string_view url, const std::filesystem::path& archive,
                     std::string_view sha256, std::optional<std::string> second_url = std::nullopt,
                     const DownloadJavaOptions& options = {});

// Unpacks a ".zip" or ".tar.gz" archive (any letter case) with the entries'
// permission bits (masked to 0777) into `staging_dir` beside the runtime
// folder; no entry lands outside it or is written through a link. Once it
// holds a `java` program and ".version_hash" with `digest_text`, it takes
// the runtime folder's place by one rename and the archive is deleted. A
// failure leaves no runtime folder (an earlier one is gone only once the
// new one is whole) and removes the staging folder.
Status extract_java(const std::filesystem::path& archive, const std::filesystem::path& runtime_dir,
                    std::string_view digest_text);

// The folder a runtime is unpacked into: ".<name>.unpack" beside it.
std::filesystem::path staging_dir(const std::filesystem::path& runtime_dir);

// Whether the runtime folder carries its mark: ".version_hash", a regular
// file, holding `digest_text` (white space around either and letter case
// ignored), or any
// text when no digest is given. A runtime without it was not unpacked whole,
// or not from the archive expected, and counts as not installed.
bool runtime_marked(const std::filesystem::path& runtime_dir,
                    std::optional<std::string_view> digest_text);

// Whether an installed runtime may stay by the forced verification of a
// pack: marked as unpacked whole from the source `index` names now (or the
// tuning's), and it runs as Java 21.
bool runtime_sound(const std::filesystem::path& runtime_dir, const minecraft::sync::IndexV3& index);

struct JavaStepOptions {
  DownloadJavaOptions download;
  ValidateOptions validate;
  std::optional<std::string> second_url;  // nothing: the provider's address
};

// The Java step: statuses "launch.java_check" 15, "launch.java_download"
// 18, "launch.java_unpack" 30; the path of the runtime's `java` program, or
// the failure text (recorded as the last error). `index` is the pack index
// at hand (fresh or cached), null when there is none.
Result<std::filesystem::path> ensure_java(AppHandle& app, const std::filesystem::path& game_dir,
                                          const minecraft::sync::IndexV3* index,
                                          const JavaStepOptions& options = {});

}  // namespace brevanto::java
