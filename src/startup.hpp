// Start-up of the process before the shell exists: the environment for the
// web view, the data folder and "launcher.log" with its writer thread, the
// level filter, the start line and the predecessor wait. It logs as the
// entry module, target "Brevanto".
#pragma once
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "core/result.hpp"

namespace brevanto::startup {

// Exit status of a fatal start-up failure.
inline constexpr int kFatalExit = 101;
inline constexpr std::string_view kLogFile = "launcher.log";

// Sets what the embedded web view must see from the first moment. Call it
// first thing in main, while the process has a single thread.
void prepare_environment();

// Creates `folder` (errors ignored) and opens `folder`/"launcher.log" for
// appending, re-creating the folder and retrying once when the open fails.
Status open_log(const std::filesystem::path& folder);

// The filter directives from the environment variable log::kFilterEnv. Each
// piece that does not parse is reported to `report` as "ignoring `<piece>`:
// <reason>" and skipped; a value that is not UTF-8 counts as empty.
std::vector<log::Directive> filter_from_env(std::FILE* report = stderr);

// Everything before the shell, in order. A failure is fatal: the caller
// prints its text on standard error and exits with kFatalExit.
Status begin(int argc, char** argv);

}  // namespace brevanto::startup
