// The launcher's private folder for run-time files (the single-instance lock
// and socket, the tray image): "brevanto" in $XDG_RUNTIME_DIR, or, without
// one, "/tmp/brevanto-<uid>". Created 0700; an existing folder is used only
// when it is a real folder (not a link) owned by us and closed to others.
#pragma once
#include <filesystem>

#include "core/result.hpp"

namespace brevanto::rundir {

Result<std::filesystem::path> private_dir();

}  // namespace brevanto::rundir
