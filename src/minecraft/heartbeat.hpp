// The permit heartbeat: while the game runs, the entry permit is asked for
// again every `heartbeat_secs`, the pause shortened by the time the request
// took, so renewals keep their rhythm; a renewal slower than
// `held_if_slower_secs` is followed at once. A kick or a device ban that a
// renewal brings is passed to the page and, as the gate tuning says, ends
// the game's process tree.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "minecraft/gate.hpp"

namespace brevanto::minecraft::heartbeat {

// Where the session service said it watches the player (unused further).
struct WatchTarget {
  std::uint16_t port = 0;
  std::vector<std::string> addresses;
};

// Seams for tests; empty members take the real ones.
struct HeartbeatOptions {
  // Waits out a pause; false ends the heartbeat (shutdown).
  std::function<bool(std::chrono::milliseconds)> sleep;
  // The monotonic clock the renewal is timed by.
  std::function<std::chrono::steady_clock::time_point()> now;
  // One renewal (the session client's three attempts included).
  std::function<Result<gate::SessionReply>(const std::string& nick, const std::string& hwid)>
      request;
  std::function<std::string()> hwid;
  // Ends a process tree.
  std::function<void(std::uint32_t pid)> kill;
};

// The pause before the next renewal, given how long the last one took.
std::chrono::milliseconds next_pause(std::chrono::milliseconds interval,
                                     std::chrono::milliseconds threshold,
                                     std::chrono::milliseconds took);

// The heartbeat task: runs until `game_alive` is found false, or a ban or
// a kick closes the game. The gate tuning is copied when it starts.
void permit_heartbeat(AppHandle& app, std::string nick,
                      std::shared_ptr<std::atomic<bool>> game_alive, std::uint32_t pid,
                      WatchTarget watch, const HeartbeatOptions& options = {});

}  // namespace brevanto::minecraft::heartbeat
