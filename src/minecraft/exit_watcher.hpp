// The watch over a started game: its child process is polled every 1.5 s
// without blocking, and once it has ended play is closed on the launcher's
// side: the recorded game is forgotten, the auto-connect mod removed, the
// end-of-play record (and after an abnormal end the crash report) started,
// the window brought back when needed, the page told by "game-closed", the
// heartbeat stopped and the entry permit revoked.
//
// A game that ends while the launcher is closing is no end of play: only
// the end-of-play record goes out; the closing sequence revokes the permit
// itself and nothing is shown.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "minecraft/launch_state.hpp"
#include "minecraft/pack_index.hpp"

namespace brevanto::minecraft::exit_watcher {

// How a child ended: its exit code, or none when a signal ended it.
struct Ended {
  std::optional<int> exit_code;
};

// The game's child process. Dropping it neither kills nor waits for the
// game; whoever holds it reaps it.
class GameProcess {
 public:
  explicit GameProcess(pid_t pid = -1) : pid_(pid) {}
  GameProcess(GameProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  GameProcess& operator=(GameProcess&& o) noexcept {
    pid_ = std::exchange(o.pid_, -1);
    return *this;
  }
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  pid_t pid() const { return pid_; }
  // A non-blocking wait: nothing while it runs, how it ended once it has
  // (the child is reaped then), or the wait's failure.
  Result<std::optional<Ended>> try_wait();

 private:
  pid_t pid_;
};

// Forgets a game that has ended, or been ended: the recorded id is cleared
// only while it is still this game's (compare and exchange), and the
// auto-connect mod is removed unless a newer game has been recorded since,
// which needs its mod. An id already cleared (by the heartbeat, the
// closing sequence or a Play that found the game gone) still lets the mod
// go.
void forget_game(std::uint32_t pid, const std::filesystem::path& game_dir);

// The payload of "game-closed": {"crashed":…,"exit_code":…}.
std::string game_closed_payload(bool crashed, std::optional<int> exit_code);

struct WatchInput {
  GameProcess child;
  std::filesystem::path game_dir;
  std::string nick;
  launch_state::LaunchFlags flags;
  std::optional<sync::IndexV3> index;
  std::uint32_t pid = 0;
  std::shared_ptr<std::atomic<bool>> game_alive;
};

// Seams for tests; empty members take the real ones.
struct WatchOptions {
  std::chrono::milliseconds poll{1500};
  // Waits out a poll pause; false ends the watch (the process is ending).
  std::function<bool(std::chrono::milliseconds)> sleep;
  std::function<void(const std::string& nick, std::optional<int> exit_code)> session_end;
  std::function<void(const std::string& nick, const std::filesystem::path& game_dir,
                     std::optional<int> exit_code)>
      crash_report;
  std::function<Status(const std::string& nick, const std::string& hwid)> revoke;
};

// Runs the watch on the calling task until the game has ended.
void watch_game_exit(AppHandle& app, WatchInput input, const WatchOptions& options = {});

}  // namespace brevanto::minecraft::exit_watcher
