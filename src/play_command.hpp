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

// The command body: success when the game was started, else the refusal
// or the pipeline's failure text.
Status start_game(AppHandle& app, const launch_pipeline::PipelineOptions& options = {});

}  // namespace brevanto::play_command
