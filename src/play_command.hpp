// The Play command `start_game`: at most one launch at a time, none while a
// game of this installation still runs (started by this launcher or found
// in the process table), and a failed launch turned into what the user
// sees: the last error, "launch-error" and the window brought forward.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "launch_pipeline.hpp"

namespace brevanto::play_command {

// Whether `pid` is a live process (a zombie waiting to be reaped is not).
bool process_alive(std::uint32_t pid);

// Whether `command_line` (lower-cased) names `folder` (lower-cased, no
// trailing "/") as whole path components: what precedes it begins an
// argument or an option value, what follows ends it or goes deeper.
bool names_folder(std::string_view command_line, std::string_view folder);

// The first process whose name holds "java" (any case) and whose command
// line names the game folder, in the process table's order.
std::optional<std::uint32_t> foreign_game_running(const std::filesystem::path& game_dir);

// The command body: success when the game was started, else the refusal
// or the pipeline's failure text.
Status start_game(AppHandle& app, const launch_pipeline::PipelineOptions& options = {});

}  // namespace brevanto::play_command
