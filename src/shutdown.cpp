#include "shutdown.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/gate.hpp"
#include "minecraft/launch_state.hpp"
#include "utils/crash_log_handler.hpp"

namespace brevanto::shutdown {
namespace {

constexpr std::string_view kTarget = "Brevanto::shutdown";

namespace launch_state = minecraft::launch_state;
namespace telemetry = utils::crash_log_handler;

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void closing_task(const std::string& username, bool game_running, const Options& o) {
  std::string hwid = telemetry::generate_hwid();
  std::string ip = telemetry::resolve_client_ip().value_or("0.0.0.0");
  auto [msk, local] = telemetry::format_timestamps();
  o.dispatch(exit_record(username, hwid, ip, msk, local));

  GateSwitches sw = o.gate();
  if (!game_running || !sw.enabled || !sw.revoke_on_exit) return;
  if (auto r = o.revoke(username, telemetry::generate_hwid()); !r) {
    log::warn(kTarget, "[Gate] Отзыв при закрытии не удался: {}", r.error());
  }
}

void exit_now(int status) {
  // Bounded: a file system that no longer answers must not keep the program alive.
  (void)log::flush_for(log::kExitFlush);
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

GateSwitches gate_switches() {
  // No tuning in force (or a broken lock) leaves both switches on.
  return launcher::tuning::CURRENT.read([](const launcher::tuning::Snapshot* s) {
    if (!s) return GateSwitches{};
    return GateSwitches{s->tuning.gate.enabled, s->tuning.gate.revoke_on_exit};
  });
}

std::string stored_username(AppHandle& app) {
  return launcher::config::get_config(app).username;
}

std::string player_name(const std::string& username) {
  std::string_view t = trim(username);
  if (t.empty() || t == "Игрок") return "Player";
  return username;
}

std::string exit_record(const std::string& username, const std::string& hwid, const std::string& ip,
                        const std::string& msk, const std::string& local) {
  return fmt::format("e4|{}|{}|{}|{}|{}|{}", telemetry::player_field(username), hwid, ip,
                     telemetry::kRecordVersion, msk, local);
}

void shutdown_launcher(AppHandle& app) {
  Options o;
#ifdef BREVANTO_TEST_HOOKS
  // Window tests: a revocation that never answers, as over a dead network.
  if (const char* hang = std::getenv("BREVANTO_TEST_REVOKE_HANGS"); hang && *hang == '1') {
    o.revoke = [](const std::string&, const std::string&) -> Status {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    };
  }
#endif
  shutdown_launcher(app, std::move(o));
}

void shutdown_launcher(AppHandle& app, Options o) {
  using namespace std::chrono;
  if (!o.exit) o.exit = exit_now;
  if (!o.gate) o.gate = gate_switches;
  if (!o.dispatch) o.dispatch = [](std::string r) { telemetry::dispatch_event(std::move(r)); };
  if (!o.revoke) o.revoke = minecraft::gate::revoke_entry_permit;
  if (!o.stop_jobs) o.stop_jobs = [] { rt::Runtime::get().request_stop(); };

  launch_state::SHUTTING_DOWN.store(true);
  // A synchronisation or download in progress ends now, its temporaries
  // removed, rather than being cut off by the exit mid-write.
  if (o.stop_jobs) o.stop_jobs();
  std::string username = stored_username(app);
  std::uint32_t game = launch_state::ACTIVE_MINECRAFT_PID.load();
  bool running = game != 0;

  // The game closes its files while the record and the revocation travel.
  auto term_deadline = steady_clock::now() + o.term_grace;
  std::optional<proc::TreeKill> ending;
  if (running) ending.emplace(proc::TreeKill::terminate(game));

  auto sent = std::make_shared<std::promise<void>>();
  auto received = sent->get_future();
  try {
    rt::Runtime::get().spawn([username, running, o, sent] {
      try {
        closing_task(username, running, o);
      } catch (const std::exception& e) {
        log::error(kTarget, "[Shutdown] Закрывающая задача прервана: {}", e.what());
      }
      try {
        sent->set_value();
      } catch (const std::future_error&) {
      }
    });
  } catch (const std::exception& e) {
    log::error(kTarget, "[Shutdown] Закрывающая задача не запущена: {}", e.what());
  }
  // A message, the time-out and a dropped sender all lead on.
  received.wait_for(o.closing_wait);

  // The recorded game is taken (leaving 0) and its tree finished: SIGKILL
  // for what outlived the grace. A game recorded after the sequence began
  // gets the rest of the grace.
  std::uint32_t taken = launch_state::ACTIVE_MINECRAFT_PID.exchange(0);
  if (ending) ending->finish(term_deadline);
  if (taken != 0 && taken != game) {
    auto left = duration_cast<milliseconds>(term_deadline - steady_clock::now());
    proc::kill_process_by_pid(taken, std::max(left, milliseconds::zero()));
  }
  o.exit(0);
}

}  // namespace brevanto::shutdown
