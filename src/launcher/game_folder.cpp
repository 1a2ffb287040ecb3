/*
 * Decides by name alone whether an entry belongs to the game and whether a path is too shallow for
 * a game folder. Both checks work on text without resolving anything, so links and ".." are not
 * followed.
 */
#include "launcher/game_folder.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/unicode.hpp"

namespace brevanto::launcher::game_folder {
namespace {

// Entries have to be in lower case, because the name is lowered before an exact comparison; a
// capital here would never match. The array size has to follow the list: a count too high would
// leave empty entries that match an empty name.
constexpr std::array<std::string_view, 57> kGameOwned = {
    "mods",
    "config",
    "defaultconfigs",
    "versions",
    "libraries",
    "assets",
    "natives",
    "kubejs",
    "packmenu",
    "shaderpacks",
    "resourcepacks",
    "jre-21",
    "java",
    "runtime",
    "saves",
    "screenshots",
    "logs",
    "crash-reports",
    "schematics",
    "journeymap",
    "xaero",
    "voicechat",
    "emotes",
    "texturepacks",
    "resourcepacks-quarantine",
    "cache",
    "data",
    "debug",
    "downloads",
    "dynamic-resource-pack-cache",
    "easy_npc",
    "emojiful",
    "fancymenu_data",
    "farsightpreview",
    "moddata",
    "moonlight-global-datapacks",
    "brevanto",
    "spiffy_instance_data",
    "distant_horizons_server_data",
    "options.txt",
    "optionsof.txt",
    "optionsshaders.txt",
    "servers.dat",
    "servers.dat_old",
    "usercache.json",
    "usernamecache.json",
    "realms_persistence.json",
    "hotbar.nbt",
    "command_history.txt",
    "ponders_watched.json",
    "launcher_debug_game.log",
    ".v3_migrated",
    ".v3_archives.json",
    ".v3_hash_cache.json",
    ".fabric",
    ".mixin.out",
    ".v3_index_signed.json",
};

// For names with a varying tail: "XaeroWaypoints_old" matches by its start, while "xaero" in the
// list above matches only as a whole.
constexpr std::array<std::string_view, 3> kGameOwnedPrefixes = {"xaerowaypoints", "xaeroworldmap",
                                                                "distant_horizons"};

}  // namespace

bool is_game_owned(std::string_view name) {
  std::string n = unicode::to_lower(name);
  if (std::find(kGameOwned.begin(), kGameOwned.end(), n) != kGameOwned.end()) return true;
  return std::any_of(kGameOwnedPrefixes.begin(), kGameOwnedPrefixes.end(),
                     [&](std::string_view prefix) { return n.starts_with(prefix); });
}

// Counts the names between slashes. "/" has none and "games/" has one without a leading slash, so
// both are roots; "/games" and "./games" are not.
bool is_filesystem_root(const std::filesystem::path& path) {
  // Components as the user wrote them: a leading "/" is the root, "." and
  // ".." count, repeated and trailing slashes add none.
  const std::string& s = path.native();
  bool rooted = !s.empty() && s.front() == '/';
  std::size_t names = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == '/') ++i;
    // Reached after trailing slashes; without this stop "games/" would count a second, empty name
    // and no longer pass as a single component.
    if (i == s.size()) break;
    while (i < s.size() && s[i] != '/') ++i;
    ++names;
  }
  // No parent: empty, or the last component is the root itself.
  if (names == 0) return true;
  // The parent is empty only for a single relative component.
  return !rooted && names == 1;
}

}  // namespace brevanto::launcher::game_folder
