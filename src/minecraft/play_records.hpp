// The usage records of one play session: the launch record once the game
// runs, the end-of-play record when it ends, and after an abnormal end a
// crash report that carries the game's newest crash file. Each is a small
// task that nobody waits for and that never reports a failure.
//
// The crash file is looked for where the game writes it ("crash-reports"),
// then in "crashes", then the game's logs; only its last 10 MiB are read.
// The user's consent is checked again right before the upload, so a
// consent withdrawn meanwhile stops it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/crash_log_handler.hpp"

namespace brevanto::minecraft::play_records {

inline constexpr std::uint64_t kCrashTailBytes = std::uint64_t{10} << 20;

// "e2|player|hwid|ip|version|msk|local".
std::string launch_record(std::string_view nick, const utils::crash_log_handler::CommonFields& c);
// "e3|player|hwid|ip|exit code|version|msk|local"; a game ended by a
// signal has the exit code "0".
std::string end_record(std::string_view nick, std::optional<int> exit_code,
                       const utils::crash_log_handler::CommonFields& c);
// "e6|player|hwid|ip|file name|exit code|version|msk|local".
std::string crash_caption(std::string_view nick, std::string_view file_name,
                          std::optional<int> exit_code,
                          const utils::crash_log_handler::CommonFields& c);

// The file a crash report carries: the newest "*.txt" of "crash-reports",
// else of "crashes" (of equally new ones the first listed), else
// "logs/latest.log", else "logs/debug.log"; nothing when none is there.
// Only regular files count, and neither they nor those three folders are
// followed when they are links: a link planted there must not send the
// operator some other file of the player's.
std::optional<std::filesystem::path> choose_crash_file(const std::filesystem::path& game_dir);

// The file's last `max_bytes` (all of it when shorter), read from its end
// without reading what comes before; nothing when it is not a regular file
// (a link is not followed) or cannot be read.
std::optional<std::string> read_tail(const std::filesystem::path& file, std::uint64_t max_bytes);
// The same of an open descriptor (nothing when it is negative).
std::optional<std::string> read_tail(int fd, std::uint64_t max_bytes);

// {"caption":…,"file_b64":…,"filename":…,"type":"crash"}.
std::string crash_payload(std::string_view caption, std::string_view content,
                          std::string_view file_name);

void on_session_start(std::string nick, const utils::crash_log_handler::SenderOptions& sender = {});
void on_session_end(std::string nick, std::optional<int> exit_code,
                    const utils::crash_log_handler::SenderOptions& sender = {});
void dispatch_crash_report(std::string nick, std::filesystem::path game_dir,
                           std::optional<int> exit_code,
                           const utils::crash_log_handler::SenderOptions& sender = {});

}  // namespace brevanto::minecraft::play_records
