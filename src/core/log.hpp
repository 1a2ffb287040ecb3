// The launcher's log: "launcher.log" in the data folder, appended by one
// writer thread behind a bounded queue. A caller formats its line and hands
// it over; it never waits for the file, and a line that finds the queue full
// is dropped.
//
// Line: "<UTC time with microseconds>Z <level, 5 wide> <target>: <message>".
// The target is the writing module's path rooted at "Brevanto", for example
// "Brevanto::launcher::live".
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/result.hpp"

namespace brevanto::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// Name of the environment variable holding the level filter.
inline constexpr const char* kFilterEnv = "BREVANTO_LOG";
inline constexpr std::size_t kQueueCapacity = 128000;

// One filter directive: a level for every target (empty target), or a level
// for a target and the modules below it.
struct Directive {
  std::string target;
  Level level = Level::Info;
};

// Parses a comma-separated filter. Each piece is "level", "target" or
// "target=level". Pieces that do not parse are skipped and handed to `bad`
// with the reason. Empty pieces are skipped silently.
std::vector<Directive> parse_filter(
    std::string_view text,
    const std::function<void(std::string_view piece, std::string_view reason)>& bad);

// Installs a filter. An empty list means INFO for every target. With at
// least one directive, the directives alone decide: a target that none of
// them covers is not written at all.
void set_filter(std::vector<Directive> directives);

// Makes this log the process-wide default with the given filter. Fails when
// it has been installed before.
Status install(std::vector<Directive> directives);

// Opens (creating, mode 0666 before the umask) the log file for appending
// and starts the writer thread on first use. Opening again switches files.
Status open(const std::filesystem::path& file);

// Whether a record of `level` from `target` passes the filter.
bool enabled(Level level, std::string_view target);

// Formats and queues one record that passed the filter.
void write(Level level, std::string_view target, std::string_view message);

// Takes in a record that a library wrote through its own logging interface
// (the shell forwards GLib's records here): filtered like ours, then queued.
void submit(Level level, std::string_view target, std::string_view message);

// The exact line written for a record (with the trailing line feed).
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message);

// How long the ending process waits for queued lines to reach the file: a
// hung file system must not keep it alive.
inline constexpr std::chrono::milliseconds kExitFlush{2000};

// Blocks until every queued line has been written (tests).
void flush();
// The same, giving up after `limit`; true when everything was written.
bool flush_for(std::chrono::milliseconds limit);

// Test hooks. A capture receives every record that passes the filter, on the
// logging thread; pausing the writer makes the queue fill up and a flush
// wait, as on a file system that no longer answers.
using Capture = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_capture(Capture capture);
void pause_writer(bool paused);
std::size_t dropped_lines();

template <class... A>
void record(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void trace(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  record(Level::Trace, t, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  record(Level::Debug, t, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  record(Level::Info, t, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  record(Level::Warn, t, f, std::forward<A>(a)...);
}
template <class... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  record(Level::Error, t, f, std::forward<A>(a)...);
}

}  // namespace brevanto::log
