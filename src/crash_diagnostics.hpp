// The page's crash diagnostics: a text the player copies after a crash,
// built on the spot from the disk (a header, the game's newest crash report
// and the tails of the game's log, its captured output and the launcher's
// own log). Reads only; nothing is sent anywhere.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/app_handle.hpp"

namespace brevanto::crash_diagnostics {

// The text for a game folder and a data folder at Unix time `now`. Every
// missing or unreadable source only leaves its piece out.
std::string diagnostics_text(const std::filesystem::path& game_dir,
                             const std::filesystem::path& data_dir, std::uint64_t now);

// The command body: the settings' game folder, the launcher's data folder
// and the clock of now.
std::string get_crash_diagnostics(AppHandle& app);

}  // namespace brevanto::crash_diagnostics
