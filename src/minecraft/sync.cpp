/*
 * Decides by path text alone whether a game file is protected or belongs to the user. Both rules
 * turn backslashes into '/' first, but the protected names are compared with case and the user's
 * files without it. The index's list is split once into folders and single files; a lookup then
 * tries the fixed table, the folders and the files in that order.
 */
#include "minecraft/sync.hpp"

#include <algorithm>
#include <array>

#include "core/unicode.hpp"

namespace brevanto::minecraft::sync {
namespace {

constexpr std::array<std::string_view, 7> kProtected = {
    "logs", "saves", "screenshots", "shaderpacks", "options.txt", "resourcepacks", "crash-reports"};

// Entries must be lower case with '/' separators, since the lookup converts the path to that form
// and compares exactly.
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
  // Without a slash the whole path is the segment, which is how "options.txt" matches.
  // "saves/w1/level.dat" gives "saves", while "config/saves" gives "config" and is not protected.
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
    // The final slash alone makes an entry cover what lies below it; "config/foo" without one
    // matches just that path.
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
  // Declared outside the branch because the view may point into it until the last comparison.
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
    // The slash test keeps the folder "config/foo" from claiming "config/foobar.txt", where index
    // 10 holds 'b'.
    if (p.size() > dir.size() && p.starts_with(dir) && p[dir.size()] == '/') return true;
  }
  return std::find(files_.begin(), files_.end(), p) != files_.end();
}

}  // namespace brevanto::minecraft::sync
