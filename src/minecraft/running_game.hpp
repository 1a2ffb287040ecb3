// Whether a game of this installation runs, as the process table tells:
// the answer Play, reset, verification and the folder move all ask, so a
// game left running by an earlier run of the launcher is found as well.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace brevanto::minecraft::running_game {

// Whether `pid` is a live process (a zombie waiting to be reaped is not).
bool process_alive(std::uint32_t pid);

// Whether `command_line` (lower-cased) names `folder` (lower-cased, no
// trailing "/") as whole path components: what precedes it begins an
// argument or an option value, what follows ends it or goes deeper.
bool names_folder(std::string_view command_line, std::string_view folder);

// The first process whose name holds "java" (any case) and whose command
// line names the game folder, in the process table's order.
std::optional<std::uint32_t> foreign_game_running(const std::filesystem::path& game_dir);

}  // namespace brevanto::minecraft::running_game
