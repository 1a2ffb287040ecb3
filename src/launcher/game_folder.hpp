// What the launcher knows of a game folder's names before anything of the
// game is loaded: the entries that belong to the game or the launcher, and
// a folder too shallow to be one. Pure functions; they never touch the disk.
#pragma once
#include <filesystem>
#include <string_view>

namespace brevanto::launcher::game_folder {

// A top-level entry name of the game folder that the game or the launcher
// creates, compared in lower case.
bool is_game_owned(std::string_view name);

// A filesystem root as a game folder: a path without parent (empty, or the
// root itself), or a single relative component such as "games".
bool is_filesystem_root(const std::filesystem::path& path);

}  // namespace brevanto::launcher::game_folder
