// The process-wide launch state: the Play admission flag, the process id of
// the game this launcher started last, and the relocation flag; and the
// shutdown's way of ending the recorded game.
//
// The id is always taken with an exchange, so the exit watcher, the
// heartbeat and the shutdown never end or report one game twice.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/process_tree.hpp"

namespace brevanto::minecraft::launch_state {

// A Play command is between its admission and its end (set only by
// compare-and-swap).
inline std::atomic<bool> LAUNCH_IN_PROGRESS{false};
// The game started last; 0 when none.
inline std::atomic<std::uint32_t> ACTIVE_MINECRAFT_PID{0};
// A move of the game folder is running.
inline std::atomic<bool> RELOCATING{false};

// The launcher is on its way out (the closing sequence has begun): a game
// that ends now ends because of it, which is no end of play to report.
inline std::atomic<bool> SHUTTING_DOWN{false};

// The switches of one launch, computed once after the nickname checks and
// handed to the game's background tasks.
struct LaunchFlags {
  bool emergency_start = false;
  bool auto_update = true;
  bool gate_enabled = true;
  bool stop_on_refusal = false;
  bool heartbeat = true;
  bool minimize_after_start = false;
  bool show_after_exit = true;
  bool operator==(const LaunchFlags&) const = default;
};

// Takes the recorded id (leaving 0) and, when there was one, ends that
// process tree: SIGTERM, then SIGKILL after `grace`.
void kill_active_game(std::chrono::milliseconds grace = proc::kTermGrace);

}  // namespace brevanto::minecraft::launch_state
