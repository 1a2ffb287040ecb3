/*
 * Renews the entry permit in a blocking loop for as long as the shared flag says the game is
 * alive. A round waits, checks the flag again, sends one request and times it, and next_pause
 * turns that time into the next wait. A failed renewal is logged and the loop goes on. A ban or a
 * kick is first emitted to the page and ends the loop only when the gate tuning wants the game
 * closed.
 */
#include "minecraft/heartbeat.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/process_tree.hpp"
#include "core/record.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "main_window.hpp"
#include "minecraft/launch_state.hpp"
#include "utils/crash_log_handler.hpp"

namespace brevanto::minecraft::heartbeat {
namespace {

using namespace std::chrono;
constexpr std::string_view kLog = "Brevanto::minecraft::heartbeat";

// Takes the recorded game (so nobody else ends it too) and ends its tree.
void close_game(AppHandle& app, const HeartbeatOptions& o) {
  // The swap to zero hands the pid to one caller: a second one reads 0 and kills nothing, but
  // still shows the main window.
  std::uint32_t pid = launch_state::ACTIVE_MINECRAFT_PID.exchange(0);
  if (pid != 0) o.kill(pid);
  show_main_window(app);
}

}  // namespace

milliseconds next_pause(milliseconds interval, milliseconds threshold, milliseconds took) {
  // With an interval of 60 s and a threshold of 10 s, a 4 s renewal leaves a pause of 56 s, and
  // one of 10 s leaves none.
  if (took >= threshold) return milliseconds::zero();
  // The clamp matters when the interval is below the threshold: 5 s minus 7 s would be negative.
  return std::max(interval - took, milliseconds::zero());
}

void permit_heartbeat(AppHandle& app, std::string nick,
                      std::shared_ptr<std::atomic<bool>> game_alive, std::uint32_t /*pid*/,
                      WatchTarget /*watch*/, const HeartbeatOptions& options) {
  HeartbeatOptions o = options;
  if (!o.sleep) o.sleep = [](milliseconds d) { return rt::sleep_for(d); };
  if (!o.now) o.now = [] { return steady_clock::now(); };
  if (!o.request) {
    o.request = [](const std::string& n, const std::string& h) {
      return gate::request_entry_permit_with(n, h, std::nullopt);
    };
  }
  if (!o.hwid) o.hwid = utils::crash_log_handler::generate_hwid;
  if (!o.kill) o.kill = [](std::uint32_t pid) { proc::kill_process_by_pid(pid); };

  const auto g = launcher::tuning::gate();
  const milliseconds interval = seconds(g.heartbeat_secs);
  const milliseconds threshold = seconds(g.held_if_slower_secs);
  milliseconds pause = interval;

  while (game_alive->load()) {
    if (pause > milliseconds::zero() && !o.sleep(pause)) return;
    // The game may have ended during the pause, and then no further permit is requested.
    if (!game_alive->load()) return;

    const auto started = o.now();
    auto reply = o.request(nick, o.hwid());
    if (!reply) {
      const std::string& m = reply.error();
      if (m.starts_with(gate::kBannedMarker)) {
        (void)app.emit("hwid-banned", nlohmann::json(m.substr(gate::kBannedMarker.size())).dump());
        if (g.close_game_on_ban) {
          log::warn(kLog, "[Gate] Бан во время игры, закрываем игру");
          close_game(app, o);
          return;
        }
      }
      // The text after a marker is the service's body: one capped line.
      log::warn(kLog, "[Gate] Продление разрешения не удалось: {}", strings::escape_for_log(m));
    } else if (reply->kick) {
      (void)app.emit("player-kicked", nlohmann::json(record::write_compact(*reply->kick)).dump());
      if (g.close_game_on_kick) {
        log::info(kLog, "[Gate] Кик модератором, закрываем игру");
        close_game(app, o);
        return;
      }
    }
    const auto took = duration_cast<milliseconds>(o.now() - started);
    pause = next_pause(interval, threshold, std::max(took, milliseconds::zero()));
  }
}

}  // namespace brevanto::minecraft::heartbeat
