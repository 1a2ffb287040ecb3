// The one way the launcher ends on its user's request (closing the window,
// the tray's quit item): the launcher-exit record, the permit revocation
// while a game runs, the end of the game's process tree, exit status 0.
//
// The network part runs as a task on the runtime and gets at most
// `closing_wait`, so a dead network never keeps the program alive. A running
// game gets SIGTERM when the sequence begins, so its grace runs alongside
// the network wait instead of after it; SIGKILL follows for what is left.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "core/app_handle.hpp"
#include "core/process_tree.hpp"
#include "core/result.hpp"

namespace brevanto::shutdown {

inline constexpr std::chrono::milliseconds kClosingWait{4000};

// The gate tuning's switches that decide the revocation.
struct GateSwitches {
  bool enabled = true;
  bool revoke_on_exit = true;
};

// The switches in force now; with no tuning in force both count as on.
GateSwitches gate_switches();

// The player's name as stored in the settings, untrimmed.
std::string stored_username(AppHandle& app);

// "Player" for a blank name or one that is "Игрок" once trimmed; else the
// name exactly as stored.
std::string player_name(const std::string& username);

// The launcher-exit usage record "e4|player|hwid|ip|version|msk|local".
std::string exit_record(const std::string& username, const std::string& hwid, const std::string& ip,
                        const std::string& msk, const std::string& local);

struct Options {
  std::chrono::milliseconds closing_wait = kClosingWait;
  std::chrono::milliseconds term_grace = proc::kTermGrace;
  // Ends the process. The default gives the log at most `log::kExitFlush`
  // to reach the file and exits at once
  // (no static destructors: runtime tasks may still be running).
  std::function<void(int status)> exit;
  // The neighbours the closing task calls; the defaults are the real ones.
  std::function<GateSwitches()> gate;
  std::function<void(std::string record)> dispatch;
  std::function<Status(const std::string& nick, const std::string& hwid)> revoke;
  // Asks the runtime's jobs to end (its stop token: the synchronisation's
  // downloads, pauses between attempts).
  std::function<void()> stop_jobs;
};

// Runs the sequence on the calling (main) thread and, with the default
// exit, never returns.
void shutdown_launcher(AppHandle& app);
void shutdown_launcher(AppHandle& app, Options options);

}  // namespace brevanto::shutdown
