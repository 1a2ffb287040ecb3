// The user's own settings ("config.json" in the configuration folder), read
// tolerantly and normalised before anyone sees them; the configuration folder
// itself; the consent marker ".notice_accepted"; the memory figures; the game
// folder the settings name; and the atomic JSON writer that the settings and
// the caches of other modules share.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace brevanto::launcher::config {

inline constexpr std::string_view kAppId = "com.corvalen.brevanto";

struct UserConfig {
  std::string username;
  std::uint32_t memory_mb = 0;  // MiB
  bool memory_manual = false;   // false: the launcher picks the figure
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  std::optional<std::string> game_dir;  // absent: the default folder
  bool fullscreen = false;
  bool send_crash_reports = true;
  bool security_notice_accepted = false;
  bool shortcut_created = false;

  bool operator==(const UserConfig&) const = default;

  // The record used whenever no usable file exists; its memory figure is
  // `default_memory_mb()` now.
  static UserConfig defaults();

  // Memory within the tuning's bounds, the window within 800x600 to
  // 1920x1080, the nickname reduced to ASCII letters, digits and "_" (empty
  // when two characters or fewer remain, cut to sixteen).
  void normalize();

  // The game folder: `game_dir` when set and not blank ("Brevanto" inside it
  // when it is a filesystem root or a bare name), else ".Brevanto" in the
  // home folder. A relative folder ("games", ".", "a/b") is taken from the
  // home folder, with a warning once per value and run. Not created here.
  std::filesystem::path get_absolute_game_dir(AppHandle& app) const;
};

// The reply of `get_memory_info`, all in MiB.
struct MemoryInfo {
  std::uint32_t min_mb = 0;
  std::uint32_t optimal_min_mb = 0;
  std::uint32_t optimal_max_mb = 0;
  std::uint32_t max_mb = 0;
  std::uint32_t default_mb = 0;
  std::uint32_t system_total_mb = 0;
};

// The configuration folder, created with its parents; "unknown path" when
// the platform has no configuration directory.
Result<std::filesystem::path> config_dir(AppHandle& app);
// A file of the configuration folder (the folder is created first).
Result<std::filesystem::path> config_file(AppHandle& app, std::string_view name);
Result<std::filesystem::path> get_user_config_path(AppHandle& app);
Result<std::filesystem::path> notice_marker_path(AppHandle& app);

// A whole file read as text: missing (its metadata cannot be read),
// unreadable (also a FIFO, a device or a folder in its place, a file beyond
// `files::kMaxWholeFile`, or bytes that are not UTF-8), or its text.
struct FileText {
  enum class Kind { Missing, Unreadable, Text };
  Kind kind = Kind::Missing;
  std::string text;
};
FileText read_text_file(const std::filesystem::path& path);

// Where the record of `load_config` came from.
enum class ConfigSource {
  File,        // read from "config.json"
  Missing,     // no file: the defaults
  Unreadable,  // the defaults; the file stays as it is
  Damaged,     // the defaults; the file was moved to "config.json.corrupt"
  NoPath,      // no configuration folder: the defaults
};

struct LoadedConfig {
  UserConfig config;
  ConfigSource source = ConfigSource::Missing;
};

// The settings; never fails. A missing file gives the defaults; an
// unreadable one the defaults with a warning, left in place; a damaged one
// is moved to "config.json.corrupt" first. The record is normalised, and
// written back when it was read from the file and that changed its memory
// figure. A caller that would store the record unasked checks the source:
// only the user's own save may replace a file that could not be read.
LoadedConfig load_config(AppHandle& app);
// `load_config` without its source.
UserConfig get_config(AppHandle& app);

// Normalises the record and replaces the stored settings with it. A
// `game_dir` holding NUL is refused.
Status save_config(AppHandle& app, UserConfig config);

// Replaces `target` with `bytes` atomically: a sibling temporary file with
// the extension "json.tmp" is created afresh (whatever stood there, a link
// included, is removed first), written, flushed to the device and renamed
// over the target, and the folder is flushed. Writers of one target take
// turns across threads, writers in one folder across processes. The parent
// folder is created first.
Status write_text_atomic(const std::filesystem::path& target, std::string_view bytes);

// `write_text_atomic` of the value as two-space pretty JSON: a record
// (members in declaration order) or a JSON value.
template <class T>
Status write_json_atomic(const std::filesystem::path& target, const T& value) {
  if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
    return write_text_atomic(target, record::dump_pretty(value));
  } else {
    return write_text_atomic(target, record::write_pretty(value));
  }
}

// The default memory figure: the tuning's `default_mb`, or its
// `high_system_default_mb` on a machine with at least `high_system_mb`.
std::uint32_t default_memory_mb();

// Total physical memory in MiB (a fresh reading each call; 0 when unknown).
std::uint32_t system_total_mb();

// Writes the consent marker, made anew (no link under its name is followed).
Status mark_notice_accepted(AppHandle& app);

// The marker exists, or the settings say the notice was accepted (then the
// marker is written too). Never fails.
bool is_notice_accepted(AppHandle& app);

MemoryInfo get_memory_info();

#ifdef BREVANTO_TEST_HOOKS
namespace testing {
// Replaces the machine's memory figure (bytes) for `system_total_mb`;
// nothing restores the real reading.
void set_system_memory_bytes(std::optional<std::uint64_t> bytes);
}  // namespace testing
#endif

}  // namespace brevanto::launcher::config

namespace brevanto::record {

template <>
struct Schema<launcher::config::UserConfig> {
  using T = launcher::config::UserConfig;
  static constexpr std::string_view name = "UserConfig";
  static constexpr auto fields = std::make_tuple(
      required("username", &T::username), required("memory_mb", &T::memory_mb),
      optional("memory_manual", &T::memory_manual), required("width", &T::width),
      required("height", &T::height), optional("game_dir", &T::game_dir).required_in_array(),
      optional("fullscreen", &T::fullscreen),
      optional("send_crash_reports", &T::send_crash_reports),
      optional("security_notice_accepted", &T::security_notice_accepted),
      optional("shortcut_created", &T::shortcut_created));
};

template <>
struct Schema<launcher::config::MemoryInfo> {
  using T = launcher::config::MemoryInfo;
  static constexpr std::string_view name = "MemoryInfo";
  static constexpr auto fields = std::make_tuple(
      required("min_mb", &T::min_mb), required("optimal_min_mb", &T::optimal_min_mb),
      required("optimal_max_mb", &T::optimal_max_mb), required("max_mb", &T::max_mb),
      required("default_mb", &T::default_mb), required("system_total_mb", &T::system_total_mb));
};

}  // namespace brevanto::record
