// Per-user directories (XDG base directories) and the running executable.
#pragma once
#include <filesystem>
#include <optional>

namespace brevanto::paths {

// $HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> config_dir();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> data_dir();
// The launcher's own data folder: data_dir()/"Brevanto", or "Brevanto"
// under the working folder when there is no per-user data directory. It
// holds "launcher.log" and the installation key.
std::filesystem::path app_data_dir();
// $XDG_RUNTIME_DIR when absolute.
std::optional<std::filesystem::path> runtime_dir();
// The file the process was started from (/proc/self/exe).
std::optional<std::filesystem::path> current_exe();

}  // namespace brevanto::paths
