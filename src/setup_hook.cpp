#include "setup_hook.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "launcher/config.hpp"
#include "launcher/live.hpp"
#include "launcher/tuning.hpp"
#include "main_window.hpp"
#include "self_update.hpp"
#include "utils/crash_reporter_start.hpp"
#include "utils/telemetry_state.hpp"

namespace brevanto::setup_hook {

namespace config = launcher::config;
namespace clh = utils::crash_log_handler;

namespace {

constexpr std::string_view kLog = "Brevanto::setup_hook";
constexpr std::string_view kUnreadableSettings = "файл настроек не прочитан и остаётся как есть";

void spawn_reporter(std::string username) {
  rt::Runtime::get().spawn([username = std::move(username)]() mutable {
    clh::init_crash_reporter(std::move(username));
  });
}

}  // namespace

void run(AppHandle& app, SetupServices services) {
  if (!services.cleanup_update_leftovers) {
    services.cleanup_update_leftovers = self_update::cleanup_update_leftovers;
  }
  if (!services.start_reporter) services.start_reporter = spawn_reporter;

  services.cleanup_update_leftovers();

  // Before any page command, and before the settings are read: their memory
  // figure is normalised (and the mark below stored) within the operator's
  // bounds, not the built-in ones.
  (void)launcher::live::apply_cached(app);

  // One reading of the settings serves the consent and the report below.
  config::LoadedConfig loaded = config::load_config(app);
  config::UserConfig& settings = loaded.config;
  if (loaded.source == config::ConfigSource::Unreadable) {
    // Storing the mark would replace the user's settings with defaults.
    log::warn(kLog, "[Shortcut] Не удалось запомнить отметку: {}", kUnreadableSettings);
  } else if (!settings.shortcut_created) {
    config::UserConfig marked = settings;
    marked.shortcut_created = true;
    if (auto st = config::save_config(app, std::move(marked)); !st) {
      log::warn(kLog, "[Shortcut] Не удалось запомнить отметку: {}", st.error());
    }
  }

  if (launcher::tuning::launch().start_maximized) maximize_main_window(app);

  clh::CRASH_REPORTS_ENABLED.store(settings.send_crash_reports);
  log::debug(kLog, "[Telemetry] Согласие на отчёты о сбоях: {}",
             settings.send_crash_reports ? "да" : "нет");
  if (!clh::REPORTER_INITIALIZED.exchange(true)) services.start_reporter(settings.username);

  if (services.install_tray) services.install_tray();

  if (app.has_main_window() && services.attach_close_handler) services.attach_close_handler();
}

}  // namespace brevanto::setup_hook
