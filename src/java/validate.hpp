// Where a runtime folder keeps its `java` program, and whether that program
// is the exact runtime build the operator expects: `java -version` must
// print both marker texts of the tuning's Java section. Synchronous; the
// validation waits for a child process.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>

namespace brevanto::java {

// `bin/java`, `jre/bin/java` or `Contents/Home/bin/java` (links followed,
// a regular file), in the folder itself or else in one of its immediate
// subfolders. Nothing when none is found.
std::optional<std::filesystem::path> find_java_bin(const std::filesystem::path& runtime_dir);

struct ValidateOptions {
  // A `java -version` that has not ended by then is killed and the runtime
  // refused; a runtime that answers normally takes well under a second.
  std::chrono::milliseconds time_limit{30000};
};

// True when the folder's program runs and its joined standard output and
// standard error contain the tuning's `version_line` and `runtime_marker`
// (case-sensitive substrings; the exit status is not looked at). Logs a
// WARN when the program could not run or printed something else.
bool validate_jre(const std::filesystem::path& runtime_dir, const ValidateOptions& options = {});

}  // namespace brevanto::java
