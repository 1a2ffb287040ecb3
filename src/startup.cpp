/*
 * Brings the process up in a fixed order: environment, log file, log filter, flush at exit, then
 * the wait for a predecessor. A log that cannot be opened or installed ends the sequence with an
 * error before that wait.
 */
#include "startup.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "predecessor.hpp"

namespace brevanto::startup {
namespace {

constexpr std::string_view kTarget = "Brevanto";

void create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error is dropped here; a folder that is still missing shows up when the log file is
  // opened.
  std::filesystem::create_directories(folder, ec);
}

}  // namespace

void prepare_environment() {
  // The DMA-BUF renderer fails on many drivers and in virtual machines, and
  // the software path costs less memory; every child process inherits it.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
}

Status open_log(const std::filesystem::path& folder) {
  create_folder(folder);
  auto file = folder / kLogFile;
  auto opened = log::open(file);
  if (!opened) {
    // One more try, for a folder that vanished between its creation and the opening; the second
    // result is final.
    create_folder(folder);
    opened = log::open(file);
  }
  return opened;
}

std::vector<log::Directive> filter_from_env(std::FILE* report) {
  const char* raw = std::getenv(log::kFilterEnv);
  std::string_view text = raw ? std::string_view(raw) : std::string_view();
  // A value that is not valid UTF-8 is treated like an unset variable.
  if (!utf8::valid(text)) text = {};
  return log::parse_filter(text, [report](std::string_view piece, std::string_view reason) {
    fmt::print(report, "ignoring `{}`: {}\n", piece, reason);
  });
}

Status begin(int argc, char** argv) {
  prepare_environment();
  if (auto opened = open_log(paths::app_data_dir()); !opened) return opened;
  if (!log::install(filter_from_env())) return fail("Unable to install global subscriber");
  std::atexit([] { log::flush_for(log::kExitFlush); });
  log::info(kTarget, "Brevanto Launcher started");
  predecessor::await_predecessor_exit(std::vector<std::string>(argv + 1, argv + argc));
  return {};
}

}  // namespace brevanto::startup
