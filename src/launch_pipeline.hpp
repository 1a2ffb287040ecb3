// The launch pipeline: one run from the Play click to a started, watched
// game. In order: the nickname rules and the operator's launch block; the
// signed pack index fetched together with the newest release record; a
// newer launcher installed when one is published; the entry permit; the
// Java runtime; with a freshly fetched index the old-layout migration, a
// forced verification when the operator asks for one, the synchronisation
// and the vanilla libraries; the auto-connect mod and the server list; the
// command line and the start; then the post-start server check and permit
// renewal, and the three tasks that live with the game (launch record,
// heartbeat, exit watcher).
//
// Every visible step is a "launch-status" event. The run ends with success
// (the game runs) or one message for the user; it never retries a step. A
// game that was started but whose launch then fails is ended and reaped, so
// nothing is left running untracked, whatever ended the run.
//
// Blocking: run it as a task of the runtime (the Play command does).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "java/download.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/exit_watcher.hpp"
#include "minecraft/gate.hpp"
#include "minecraft/heartbeat.hpp"
#include "minecraft/launch.hpp"
#include "minecraft/launch_state.hpp"
#include "minecraft/pack_index.hpp"
#include "minecraft/server_ping.hpp"
#include "minecraft/sync_run.hpp"
#include "utils/release.hpp"

namespace brevanto::launch_pipeline {

inline constexpr std::string_view kForceVerifyMarker = ".bv_force_verify";
inline constexpr std::string_view kGameLog = "launcher_debug_game.log";

// Seams and slow constants of a run, for tests; empty members take the
// real ones.
struct PipelineOptions {
  std::function<std::chrono::system_clock::time_point()> now;
  // The pause after a refused permit; false: the process is ending.
  std::function<bool(std::chrono::milliseconds)> sleep;
  std::function<std::optional<utils::fetchmanifest::GithubRelease>()> fetch_release;
  std::function<Status(AppHandle&, const utils::fetchmanifest::GithubRelease&)> perform_update;
  minecraft::gate::PermitOptions permit;
  java::JavaStepOptions java;
  minecraft::sync::SyncHooks sync;
  minecraft::launch::LaunchHooks command;
  std::chrono::milliseconds status_probe_timeout = minecraft::server_ping::kProbeTimeout;
  minecraft::exit_watcher::WatchOptions watch;
  minecraft::heartbeat::HeartbeatOptions heartbeat;
  // The launch record task; empty: the real one.
  std::function<void(const std::string& nick)> session_start;
  // Called once the game has started and its id is recorded, while the
  // launch still holds the game folder (tests).
  std::function<void(std::uint32_t pid)> started;
};

// The nickname rules on the trimmed nickname: the length in characters,
// then the tuning's character class (anchored, compiled with RE2; a class
// that does not compile is replaced by the default one). The failure is
// the user text.
Status check_nickname(std::string_view trimmed, const launcher::tuning::LaunchTuning& launch);

// An RFC 3339 date-time as a point in time; nothing when it is not one.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// Whether the operator's block stops this nickname now.
bool launch_blocked(const launcher::tuning::LaunchTuning& launch, std::string_view trimmed,
                    std::chrono::system_clock::time_point now);

minecraft::launch_state::LaunchFlags launch_flags(const launcher::tuning::Tuning& tuning);

// ".v3_migrated" is a regular file and `versions` and `mods` are folders.
bool is_installed(const std::filesystem::path& game_dir);

// The launcher's environment without the variables that would change the
// game's JVM behind the command line's back.
std::vector<std::string> game_environment();

Status execute_launch_pipeline(AppHandle& app, const PipelineOptions& options = {});

}  // namespace brevanto::launch_pipeline
