// The bodies of the page's settings commands: `get_config`, `save_config`,
// `get_memory_info`, `is_notice_accepted`, `mark_notice_accepted` and the
// reset preview `describe_reset`. Each answers compact JSON text or fails
// with the text the page shows.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "launcher/config.hpp"

namespace brevanto::launcher::settings_commands {

// All ten fields of the normalised settings.
Result<std::string> get_config(AppHandle& app);
// "null", or the settings writer's error. `config` is the command's
// argument, already read with the `UserConfig` reader.
Result<std::string> save_config(AppHandle& app, const config::UserConfig& config);
// `MemoryInfo`.
Result<std::string> get_memory_info(AppHandle& app);
// "true" or "false"; never fails.
Result<std::string> is_notice_accepted(AppHandle& app);
// "null", or the marker writer's error.
Result<std::string> mark_notice_accepted(AppHandle& app);

// What a reset of the game folder would delete: {"dir", "entries" (the
// game-owned top-level names, sorted by their lower-case form), "foreign"
// (how many other entries), "root"}. Changes nothing on disk.
nlohmann::json reset_preview(AppHandle& app);
Result<std::string> describe_reset(AppHandle& app);

}  // namespace brevanto::launcher::settings_commands
