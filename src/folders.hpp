// Opening the game folder (or one of its fixed subfolders) in the desktop's
// file manager, and the tail of a text file for the crash diagnostics.
//
// `open_folder` takes a name from the page and never lets it name anything
// but the game folder or one of the listed subfolders inside it: links are
// resolved before the containment test, so a subfolder that is a link to
// somewhere else is refused.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/result.hpp"

namespace brevanto::folders {

// The reads of `tail_of_file` cover at most this many final bytes.
inline constexpr std::size_t kTailBytes = 262144;

// The subfolders of the game folder the page may open.
inline constexpr std::string_view kOpenable[] = {
    "mods",        "logs",        "saves",         "schematics",
    "shaderpacks", "screenshots", "crash-reports", "resourcepacks",
};

// The name with white space, then slashes and backslashes, taken off both ends.
std::string_view bare_name(std::string_view folder);

// Opens the game folder ("" after trimming) or the named subfolder with
// "xdg-open", without waiting for it. Fails with the user's text for a
// folder that does not exist yet, "Эту папку открыть нельзя" for any other
// refusal, or the system's error when "xdg-open" cannot be started.
Status open_folder(AppHandle& app, std::string_view folder);

// The last `n` lines of a text file, joined by "\n" without a final one,
// from its last kTailBytes at most. Invalid UTF-8 becomes U+FFFD, "\r\n"
// counts as one line end. A line cut by the read window is left out; a
// window that starts exactly at a line start keeps that line. Every failure
// gives "".
std::string tail_of_file(const std::filesystem::path& path, std::size_t n);
// The same of a file the caller has opened (a regular file, read from its
// current state; the descriptor's position moves).
std::string tail_of_open_file(int fd, std::size_t n);

}  // namespace brevanto::folders
