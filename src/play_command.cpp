/*
 * Guards the launch pipeline so that one launch runs at a time and none starts beside a living
 * game. The in-progress flag is claimed first, then the recorded process id and the process table
 * are consulted, and only then does the pipeline run. Refusals and failures both bring the main
 * window forward.
 */
#include "play_command.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "error.hpp"
#include "launcher/config.hpp"
#include "launcher/texts.hpp"
#include "launcher/tuning.hpp"
#include "main_window.hpp"
#include "minecraft/launch_state.hpp"
#include "minecraft/running_game.hpp"

namespace brevanto::play_command {
namespace {

namespace fs = std::filesystem;
namespace ls = minecraft::launch_state;
namespace rg = minecraft::running_game;
constexpr std::string_view kLog = "Brevanto::play_command";

}  // namespace

Status start_game(AppHandle& app, const launch_pipeline::PipelineOptions& options) {
  namespace tuning = launcher::tuning;
  namespace texts = launcher::texts;
  bool expected = false;
  // Claimed before the id is read: checked the other way round, another launch could record its
  // game and release the flag in between, and both would go ahead.
  const bool acquired = ls::LAUNCH_IN_PROGRESS.compare_exchange_strong(expected, true);

  std::optional<std::string> refusal;
  bool recorded_alive = false;
  if (std::uint32_t pid = ls::ACTIVE_MINECRAFT_PID.load(); pid != 0) {
    if (rg::process_alive(pid)) {
      recorded_alive = true;
      refusal = tuning::text(texts::kLaunchAlreadyRunning);
    } else {
      // Only that game's id: a launch may have recorded a newer one since.
      std::uint32_t expected = pid;
      ls::ACTIVE_MINECRAFT_PID.compare_exchange_strong(expected, 0);
    }
  }
  if (!recorded_alive) {
    const auto config = launcher::config::get_config(app);
    if (auto foreign = rg::foreign_game_running(config.get_absolute_game_dir(app))) {
      log::warn(kLog, "[Launch] Игра уже работает мимо этой сессии (PID {})", *foreign);
      refusal = tuning::text(texts::kLaunchAlreadyRunning);
    }
  }
  // A running game outranks a launch in progress as the reason given.
  if (!refusal && !acquired) refusal = tuning::text(texts::kLaunchInProgress);
  if (refusal) {
    log::warn(kLog, "[Launch] Повторный запуск отклонён: {}", *refusal);
    show_main_window(app);
    // When the claim failed, the flag belongs to another launch and must stay set.
    if (acquired) ls::LAUNCH_IN_PROGRESS.store(false);
    return fail(*refusal);
  }

  Status outcome;
  // An exception escaping here would skip the release of the flag below, and later launches would
  // be refused.
  try {
    outcome = launch_pipeline::execute_launch_pipeline(app, options);
  } catch (const std::exception& e) {
    log::error(kLog, "[Launch] Запуск прерван исключением: {}", e.what());
    outcome = fail(std::string("Запуск прерван внутренней ошибкой"));
  }
  if (!outcome) {
    error::set_global_error(outcome.error());
    (void)app.emit("launch-error", nlohmann::json(outcome.error()).dump());
    show_main_window(app);
  }
  ls::LAUNCH_IN_PROGRESS.store(false);
  return outcome;
}

}  // namespace brevanto::play_command
