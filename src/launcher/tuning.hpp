// The operator's tuning: the seven sections of the live document (gate,
// update, telemetry, memory, launch, java, sync) with their defaults, bounds
// and sanitising rules; the one process-wide snapshot `CURRENT` that pairs
// them with the user-text table; and the accessors every other module reads
// through. Until a document has been applied every reader gets the built-in
// defaults, so the launcher works offline and before the first fetch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "launcher/texts.hpp"

namespace brevanto::launcher::tuning {

// ---------------------------------------------------------------------------
// Sections. Defaults are the member initialisers; `parse` applies the bounds.

struct GateTuning {
  bool enabled = true;
  bool stop_on_refusal = false;
  std::uint64_t refusal_pause_secs = 4;  // at most 30
  bool heartbeat = true;
  std::uint64_t heartbeat_secs = 45;      // 10 to 600
  std::uint64_t held_if_slower_secs = 5;  // 1 to 60
  std::uint64_t timeout_secs = 20;        // 5 to 120
  bool session_probe = true;
  bool close_game_on_kick = true;
  bool close_game_on_ban = true;
  bool revoke_on_exit = true;
  bool device_ban_check = true;
  bool operator==(const GateTuning&) const = default;
};

struct UpdateTuning {
  bool auto_update = true;
  bool operator==(const UpdateTuning&) const = default;
};

struct TelemetryTuning {
  bool events = true;
  bool crash_reports = true;
  bool operator==(const TelemetryTuning&) const = default;
};

// All figures in MiB. After `parse`: min_mb <= default_mb <= max_mb, and
// min_mb <= optimal_min_mb <= optimal_max_mb <= max_mb.
struct MemoryTuning {
  std::uint32_t min_mb = 3584;
  std::uint32_t max_mb = 12288;
  std::uint32_t default_mb = 5120;
  std::uint32_t high_system_mb = 16384;  // total memory from which the next one is the default
  std::uint32_t high_system_default_mb = 6144;
  std::uint32_t optimal_min_mb = 6144;
  std::uint32_t optimal_max_mb = 8192;
  bool operator==(const MemoryTuning&) const = default;
};

struct LaunchTuning {
  bool blocked = false;
  std::string block_until;
  std::vector<std::string> allow_nicks;
  std::size_t nick_min = 3;
  std::size_t nick_max = 16;
  std::string nick_chars = "A-Za-z0-9_";  // body of a character class
  std::string after_start = "keep";       // "keep" or "minimize"
  bool show_after_exit = true;
  std::string force_verify_id;
  bool emergency_start = false;
  bool start_maximized = false;
  bool operator==(const LaunchTuning&) const = default;
};

// A runtime archive for one platform, as published on the download mirrors.
struct JreFile {
  std::string file;
  std::string sha256;
  bool operator==(const JreFile&) const = default;
};

struct JavaTuning {
  std::string dir_name = "jre-21";
  std::string version_line = "openjdk version \"21.0.11\" 2026-04-21 LTS";
  std::string runtime_marker = "Temurin-21.0.11+10";
  std::optional<JreFile> windows;
  std::optional<JreFile> linux;
  std::optional<JreFile> macos;
  bool operator==(const JavaTuning&) const = default;

  // The section with its rules applied: an invalid runtime folder name or a
  // blank or overlong marker takes its default; an archive that fails the
  // archive check is dropped.
  JavaTuning sanitized() const;
};

struct SyncTuning {
  std::size_t parallel = 8;   // 1 to 32
  std::uint32_t retries = 3;  // 1 to 10
  bool operator==(const SyncTuning&) const = default;
};

struct Tuning {
  GateTuning gate;
  UpdateTuning update;
  TelemetryTuning telemetry;
  MemoryTuning memory;
  LaunchTuning launch;
  JavaTuning java;
  SyncTuning sync;
  bool operator==(const Tuning&) const = default;
};

// The whole tuning of a live document: each section read with `section`, in
// the order gate, update, telemetry, memory, launch, java, sync, then
// bounded. Never fails; a damaged section logs one warning.
Tuning parse(const nlohmann::json& root);

// One section read from the root's member `key`: the defaults when the root
// is not an object or the member is missing or null; the defaults and one
// warning when the member does not read as the section. No bounds applied.
// Instantiated for the seven section types.
template <class Section>
Section section(const nlohmann::json& root, std::string_view key);

// ---------------------------------------------------------------------------
// The process-wide snapshot.

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct Snapshot {
  Tuning tuning;
  TextMap texts;
};

// A reader-writer lock around an optional snapshot. A writer that fails
// while it holds the lock leaves it broken for the rest of the run: readers
// then see no snapshot and replacements are refused.
class Current {
 public:
  // Runs `f` with the snapshot (nullptr when there is none or the lock is
  // broken) under the read lock. `f` must only copy what it needs.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mu_);
    const Snapshot* s = (poisoned_ || !value_) ? nullptr : &*value_;
    return std::forward<F>(f)(s);
  }

  // Installs `next`. Gives whether the tuning changed (no snapshot before,
  // or another Tuning), or nothing when the lock is broken.
  std::optional<bool> replace(Snapshot next);

#ifdef BREVANTO_TEST_HOOKS
  void test_reset();
  void test_poison();
#endif

 private:
  mutable std::shared_mutex mu_;
  std::optional<Snapshot> value_;
  bool poisoned_ = false;
};

extern Current CURRENT;

// Installs the snapshot built from a verified live document: the texts of
// its "ui" object (or of "strings" when "ui" is absent; only string values)
// and `parse` of the document. Logs the summary when the tuning changed.
void apply(const nlohmann::json& document);

// Copies of the current tuning or its sections, or the defaults.
Tuning get();
GateTuning gate();
JavaTuning java();
LaunchTuning launch();

// For readers that need one or two values: `f(const Tuning&)` runs under the
// read lock on the current tuning, or on the defaults. `f` must only copy.
template <class F>
auto read(F&& f) {
  return CURRENT.read([&](const Snapshot* s) {
    static const Tuning defaults{};
    return std::forward<F>(f)(s ? s->tuning : defaults);
  });
}

// The user text for `key`, or `fallback` when there is none or it is blank.
std::string text(std::string_view key, std::string_view fallback);
inline std::string text(const texts::Key& k) {
  return text(k.key, k.fallback);
}

// `text` with every "{name}" of the given pairs replaced by its value, in one
// left-to-right pass: inserted values are not scanned again, and
// placeholders of other names stay.
using Placeholders = std::initializer_list<std::pair<std::string_view, std::string_view>>;
std::string text_with(std::string_view key, std::string_view fallback, Placeholders values);
inline std::string text_with(const texts::Key& k, Placeholders values) {
  return text_with(k.key, k.fallback, values);
}

// Whether the forced verification `id` is due, given the id stored by the
// last one: a non-empty id that differs from the trimmed stored text.
bool force_verify_due(std::string_view id, std::string_view stored);

}  // namespace brevanto::launcher::tuning

// Record declarations: field names are the document's keys.
namespace brevanto::record {

template <>
struct Schema<launcher::tuning::GateTuning> {
  using T = launcher::tuning::GateTuning;
  static constexpr std::string_view name = "GateTuning";
  static constexpr auto fields = std::make_tuple(
      optional("enabled", &T::enabled), optional("stop_on_refusal", &T::stop_on_refusal),
      optional("refusal_pause_secs", &T::refusal_pause_secs), optional("heartbeat", &T::heartbeat),
      optional("heartbeat_secs", &T::heartbeat_secs),
      optional("held_if_slower_secs", &T::held_if_slower_secs),
      optional("timeout_secs", &T::timeout_secs), optional("session_probe", &T::session_probe),
      optional("close_game_on_kick", &T::close_game_on_kick),
      optional("close_game_on_ban", &T::close_game_on_ban),
      optional("revoke_on_exit", &T::revoke_on_exit),
      optional("device_ban_check", &T::device_ban_check));
};

template <>
struct Schema<launcher::tuning::UpdateTuning> {
  using T = launcher::tuning::UpdateTuning;
  static constexpr std::string_view name = "UpdateTuning";
  static constexpr auto fields = std::make_tuple(optional("auto_update", &T::auto_update));
};

template <>
struct Schema<launcher::tuning::TelemetryTuning> {
  using T = launcher::tuning::TelemetryTuning;
  static constexpr std::string_view name = "TelemetryTuning";
  static constexpr auto fields =
      std::make_tuple(optional("events", &T::events), optional("crash_reports", &T::crash_reports));
};

template <>
struct Schema<launcher::tuning::MemoryTuning> {
  using T = launcher::tuning::MemoryTuning;
  static constexpr std::string_view name = "MemoryTuning";
  static constexpr auto fields = std::make_tuple(
      optional("min_mb", &T::min_mb), optional("max_mb", &T::max_mb),
      optional("default_mb", &T::default_mb), optional("high_system_mb", &T::high_system_mb),
      optional("high_system_default_mb", &T::high_system_default_mb),
      optional("optimal_min_mb", &T::optimal_min_mb),
      optional("optimal_max_mb", &T::optimal_max_mb));
};

template <>
struct Schema<launcher::tuning::LaunchTuning> {
  using T = launcher::tuning::LaunchTuning;
  static constexpr std::string_view name = "LaunchTuning";
  static constexpr auto fields = std::make_tuple(
      optional("blocked", &T::blocked), optional("block_until", &T::block_until),
      optional("allow_nicks", &T::allow_nicks), optional("nick_min", &T::nick_min),
      optional("nick_max", &T::nick_max), optional("nick_chars", &T::nick_chars),
      optional("after_start", &T::after_start), optional("show_after_exit", &T::show_after_exit),
      optional("force_verify_id", &T::force_verify_id),
      optional("emergency_start", &T::emergency_start),
      optional("start_maximized", &T::start_maximized));
};

template <>
struct Schema<launcher::tuning::JreFile> {
  using T = launcher::tuning::JreFile;
  static constexpr std::string_view name = "JreFile";
  static constexpr auto fields =
      std::make_tuple(required("file", &T::file), required("sha256", &T::sha256));
};

template <>
struct Schema<launcher::tuning::JavaTuning> {
  using T = launcher::tuning::JavaTuning;
  static constexpr std::string_view name = "JavaTuning";
  static constexpr auto fields = std::make_tuple(
      optional("dir_name", &T::dir_name), optional("version_line", &T::version_line),
      optional("runtime_marker", &T::runtime_marker), optional("windows", &T::windows),
      optional("linux", &T::linux), optional("macos", &T::macos));
};

template <>
struct Schema<launcher::tuning::SyncTuning> {
  using T = launcher::tuning::SyncTuning;
  static constexpr std::string_view name = "SyncTuning";
  static constexpr auto fields =
      std::make_tuple(optional("parallel", &T::parallel), optional("retries", &T::retries));
};

}  // namespace brevanto::record
