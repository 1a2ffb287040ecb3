/*
 * Wraps the settings functions as page commands, each answering JSON text, and builds the preview
 * of a game folder reset. The preview lists the folder's top level, splits it into game-owned
 * names and a count of the rest, and sorts the owned names so that the answer doesn't depend on
 * listing order.
 */
#include "launcher/settings_commands.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "core/unicode.hpp"
#include "launcher/game_folder.hpp"

namespace brevanto::launcher::settings_commands {

Result<std::string> get_config(AppHandle& app) {
  return record::write_compact(config::get_config(app));
}

Result<std::string> save_config(AppHandle& app, const config::UserConfig& cfg) {
  if (auto st = config::save_config(app, cfg); !st) return fail(st.error());
  // A command without a result still answers valid JSON, hence the literal null.
  return std::string("null");
}

Result<std::string> get_memory_info(AppHandle&) {
  return record::write_compact(config::get_memory_info());
}

Result<std::string> is_notice_accepted(AppHandle& app) {
  return std::string(config::is_notice_accepted(app) ? "true" : "false");
}

Result<std::string> mark_notice_accepted(AppHandle& app) {
  if (auto st = config::mark_notice_accepted(app); !st) return fail(st.error());
  return std::string("null");
}

nlohmann::json reset_preview(AppHandle& app) {
  std::filesystem::path dir = config::get_config(app).get_absolute_game_dir(app);
  // Names with their sort keys, in listing order.
  std::vector<std::pair<std::string, std::string>> owned;
  std::uint64_t foreign = 0;
  // A folder that can't be opened yields no entries and a foreign count of zero, not an error.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // File names are arbitrary bytes, while a JSON string must be valid Unicode.
      std::string name = unicode::to_valid_utf8(e->d_name);
      if (game_folder::is_game_owned(name)) {
        // The key is built once per name, so the sort needn't lower-case at each comparison.
        std::string key = unicode::to_lower(name);
        owned.emplace_back(std::move(name), std::move(key));
      } else {
        ++foreign;
      }
    }
    ::closedir(d);
  }
  // Names equal but for case come in byte order, not in the folder's.
  std::sort(owned.begin(), owned.end(), [](const auto& a, const auto& b) {
    // "Mods" and "mods" share the key "mods"; byte order then puts "Mods" first.
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  nlohmann::json entries = nlohmann::json::array();
  for (auto& [name, key] : owned) entries.push_back(std::move(name));
  return nlohmann::json{{"dir", unicode::to_valid_utf8(dir.native())},
                        {"entries", std::move(entries)},
                        {"foreign", foreign},
                        {"root", game_folder::is_filesystem_root(dir)}};
}

Result<std::string> describe_reset(AppHandle& app) {
  return record::dump_compact(reset_preview(app));
}

}  // namespace brevanto::launcher::settings_commands
