// Reading "launcher.log" in tests: the exact line form and its parts.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::test {

struct LogLine {
  std::chrono::system_clock::time_point when;
  std::string level;  // as written, five characters: "TRACE" … " INFO" …
  std::string target;
  std::string message;
};

// Parses one line (without its line feed) of the form
// "2026-01-31T08:05:09.123456Z  INFO Brevanto::x: message"; nullopt when
// any part is off.
std::optional<LogLine> parse_log_line(std::string_view line);

// Every line of the file, parsed; a line that does not parse fails the
// calling test and is left out.
std::vector<LogLine> read_log(const std::filesystem::path& file);

}  // namespace brevanto::test
