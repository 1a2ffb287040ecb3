#include "minecraft/sync.hpp"

#include <algorithm>
#include <array>

#include "core/unicode.hpp"

namespace brevanto::minecraft::sync {
namespace {

constexpr std::array<std::string_view, 7> kProtected = {
    "logs", "saves", "screenshots", "shaderpacks", "options.txt", "resourcepacks", "crash-reports"};

constexpr std::array<std::string_view, 10> kUserOwned = {
    "options.txt",
    "optionsof.txt",
    "config/voicechat/voicechat-client.properties",
    "config/emojiful-client.toml",
    "config/iris.properties",
    "config/oculus.properties",
    "config/sodium-options.json",
    "config/embeddium-options.json",
    "config/rubidium-options.json",
    "config/jei/jei-client.ini",
};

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

constexpr std::array<std::string_view, 3> kGameOwnedPrefixes = {"xaerowaypoints", "xaeroworldmap",
                                                                "distant_horizons"};

std::string slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view s) {
  return std::find(table.begin(), table.end(), s) != table.end();
}

}  // namespace

bool is_protected(std::string_view path) {
  std::string p = slashes(path);
  std::string_view first = std::string_view(p).substr(0, p.find('/'));
  return contains(kProtected, first);
}

bool is_user_owned(std::string_view path, std::span<const std::string> user_owned) {
  return UserOwned(user_owned).contains(path);
}

UserOwned::UserOwned(std::span<const std::string> user_owned) {
  for (const auto& entry : user_owned) {
    if (entry.empty()) continue;
    std::string e = unicode::to_lower(slashes(entry));
    if (e.ends_with('/')) {
      e.pop_back();
      folders_.push_back(std::move(e));
    } else {
      files_.push_back(std::move(e));
    }
  }
}

bool UserOwned::contains(std::string_view path) const {
  // Asked for every file of a pack: a plain ASCII path is lowered on the
  // stack; any other goes through the full case mapping.
  char buffer[512];
  std::string owned;
  std::string_view p;
  const bool ascii = std::all_of(path.begin(), path.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && path.size() <= sizeof buffer) {
    for (std::size_t i = 0; i < path.size(); ++i) {
      char c = path[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      buffer[i] = c == '\\' ? '/' : c;
    }
    p = std::string_view(buffer, path.size());
  } else {
    owned = unicode::to_lower(slashes(path));
    p = owned;
  }
  if (std::find(kUserOwned.begin(), kUserOwned.end(), p) != kUserOwned.end()) return true;
  for (const auto& dir : folders_) {
    if (p == dir) return true;
    if (p.size() > dir.size() && p.starts_with(dir) && p[dir.size()] == '/') return true;
  }
  return std::find(files_.begin(), files_.end(), p) != files_.end();
}

bool is_game_owned(std::string_view name) {
  std::string n = unicode::to_lower(name);
  if (contains(kGameOwned, n)) return true;
  return std::any_of(kGameOwnedPrefixes.begin(), kGameOwnedPrefixes.end(),
                     [&](std::string_view prefix) { return n.starts_with(prefix); });
}

bool is_filesystem_root(const std::filesystem::path& path) {
  // Components as the user wrote them: a leading "/" is the root, "." and
  // ".." count, repeated and trailing slashes add none.
  const std::string& s = path.native();
  bool rooted = !s.empty() && s.front() == '/';
  std::size_t names = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == '/') ++i;
    if (i == s.size()) break;
    while (i < s.size() && s[i] != '/') ++i;
    ++names;
  }
  // No parent: empty, or the last component is the root itself.
  if (names == 0) return true;
  // The parent is empty only for a single relative component.
  return !rooted && names == 1;
}

}  // namespace brevanto::minecraft::sync
