/*
 * Polls the child game process until it can be reaped, then runs the end-of-play steps in a fixed
 * order. watch_game_exit loops over GameProcess::try_wait, hands the outcome to forget_game and
 * the record tasks, and finishes in closing_steps, which lowers the shared game_alive flag and may
 * revoke the permit. ACTIVE_MINECRAFT_PID and SHUTTING_DOWN are consulted only after the loop, so
 * their values at that moment decide which steps run.
 */
#include "minecraft/exit_watcher.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "launcher/tuning.hpp"
#include "main_window.hpp"
#include "minecraft/gate.hpp"
#include "minecraft/lockmod.hpp"
#include "minecraft/play_records.hpp"
#include "utils/crash_log_handler.hpp"

namespace brevanto::minecraft::exit_watcher {
namespace {

constexpr std::string_view kLog = "Brevanto::minecraft::exit_watcher";

std::string code_text(std::optional<int> code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

// The record tasks run on their own; nobody waits for them.
void start(std::function<void()> task) {
  // A failed spawn is logged and swallowed, so the caller still goes on to the later steps.
  try {
    rt::Runtime::get().spawn(std::move(task));
  } catch (const std::exception& e) {
    log::warn(kLog, "Задача после игры не запущена: {}", e.what());
  }
}

void closing_steps(const WatchInput& in, const WatchOptions& o) {
  // Cleared before the gate settings are looked at, so the flag drops even when revoking is off.
  in.game_alive->store(false);
  const auto g = launcher::tuning::gate();
  if (!(g.enabled && g.revoke_on_exit)) return;
  if (auto r = o.revoke(in.nick, utils::crash_log_handler::generate_hwid()); !r) {
    log::warn(kLog, "[Gate] Отзыв разрешения не удался: {}", r.error());
  }
}

}  // namespace

Result<std::optional<Ended>> GameProcess::try_wait() {
  // To waitpid, -1 would mean any child and 0 the caller's process group. Reaping sets pid_ to -1,
  // so a later call fails here.
  if (pid_ <= 0) return fail(std::string("no child process"));
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid_, &status, WNOHANG);
  } while (w < 0 && errno == EINTR);
  if (w < 0) return fail(files::os_error(errno));
  if (w == 0) return std::optional<Ended>{};
  pid_ = -1;
  if (WIFEXITED(status)) return std::optional<Ended>{Ended{WEXITSTATUS(status)}};
  return std::optional<Ended>{Ended{std::nullopt}};
}

void forget_game(std::uint32_t pid, const std::filesystem::path& game_dir) {
  std::uint32_t expected = pid;
  // A failed exchange writes the recorded id into expected. With pid 100, a record of 100 or 0
  // removes the mod; a record of 200 is another game's and keeps it.
  const bool ours = launch_state::ACTIVE_MINECRAFT_PID.compare_exchange_strong(expected, 0);
  if (ours || expected == 0) lockmod::remove(game_dir);
}

std::string game_closed_payload(bool crashed, std::optional<int> exit_code) {
  nlohmann::ordered_json j;
  j["crashed"] = crashed;
  j["exit_code"] = exit_code ? nlohmann::ordered_json(*exit_code) : nlohmann::ordered_json();
  return j.dump();
}

void watch_game_exit(AppHandle& app, WatchInput in, const WatchOptions& options) {
  WatchOptions o = options;
  if (!o.sleep) o.sleep = [](std::chrono::milliseconds d) { return rt::sleep_for(d); };
  if (!o.session_end) {
    o.session_end = [](const std::string& nick, std::optional<int> code) {
      play_records::on_session_end(nick, code);
    };
  }
  if (!o.crash_report) {
    o.crash_report = [](const std::string& nick, const std::filesystem::path& dir,
                        std::optional<int> code) {
      play_records::dispatch_crash_report(nick, dir, code);
    };
  }
  if (!o.revoke) o.revoke = gate::revoke_entry_permit;
  if (!in.game_alive) in.game_alive = std::make_shared<std::atomic<bool>>(true);

  // The id this game was recorded under; the child forgets its own once
  // it has been reaped.
  const std::uint32_t pid =
      in.pid != 0 ? in.pid : static_cast<std::uint32_t>(std::max<pid_t>(in.child.pid(), 0));
  Result<std::optional<Ended>> state = std::optional<Ended>{};
  while (true) {
    // Leaving here skips every closing step: the child stays unreaped and game_alive untouched.
    if (!o.sleep(o.poll)) return;
    state = in.child.try_wait();
    if (!state || state->has_value()) break;
  }

  // How the game ended is unknown here, so the mod stays, no record task starts and the page is
  // told of a crash without a code.
  if (!state) {
    std::uint32_t expected = pid;
    launch_state::ACTIVE_MINECRAFT_PID.compare_exchange_strong(expected, 0);
    log::error(kLog, "Ошибка ожидания процесса игры: {}", state.error());
    if (!launch_state::SHUTTING_DOWN.load()) {
      show_main_window(app);
      (void)app.emit("game-closed", game_closed_payload(true, std::nullopt));
    }
    closing_steps(in, o);
    return;
  }

  forget_game(pid, in.game_dir);
  const std::optional<int> code = (*state)->exit_code;
  // An empty optional differs from 0, so a signal counts as a crash, as does code 1.
  const bool crashed = code != 0;
  // Started ahead of the shutdown check so that both paths send it; the captures are copies
  // because the task may outlive this call.
  start([f = o.session_end, nick = in.nick, code] { f(nick, code); });

  if (launch_state::SHUTTING_DOWN.load()) {
    // The closing sequence ended the game: it revokes the permit itself.
    in.game_alive->store(false);
    return;
  }
  if (crashed) {
    start([f = o.crash_report, nick = in.nick, dir = in.game_dir, code] { f(nick, dir, code); });
  }
  log::info(kLog, "Игра завершилась (код {}, crashed={})", code_text(code), crashed);
  if (crashed || in.flags.show_after_exit) show_main_window(app);
  (void)app.emit("game-closed", game_closed_payload(crashed, code));
  closing_steps(in, o);
}

}  // namespace brevanto::minecraft::exit_watcher
