#include "crash_diagnostics.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "folders.hpp"
#include "launcher/config.hpp"
#include "utils/crash_log_handler.hpp"

namespace brevanto::crash_diagnostics {
namespace {

namespace fs = std::filesystem;

// The newest regular file in "crash-reports" by the listing's own times
// (a link's, not its target's); a file without a time ranks last, and of
// equal times the one listed last wins.
std::optional<fs::path> newest_report(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::optional<struct timespec> best_time;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::error_code fec;
    if (!fs::is_regular_file(p, fec)) continue;
    struct stat st {};
    std::optional<struct timespec> t;
    if (::lstat(p.c_str(), &st) == 0) t = st.st_mtim;
    auto not_older = [](const std::optional<struct timespec>& a,
                        const std::optional<struct timespec>& b) {
      if (!b) return true;
      if (!a) return false;
      return a->tv_sec > b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec >= b->tv_nsec);
    };
    if (!best || not_older(t, best_time)) {
      best = p;
      best_time = t;
    }
  }
  return best;
}

void piece(std::string& out, std::string_view title, const fs::path& file, std::size_t lines) {
  out += fmt::format("\n=== {} ===\n", title);
  out += folders::tail_of_file(file, lines);
  out += '\n';
}

std::size_t line_count(std::string_view text) {
  auto n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

}  // namespace

std::string diagnostics_text(const fs::path& game_dir, const fs::path& data_dir,
                             std::uint64_t now) {
  std::string out = fmt::format(
      "=== Brevanto Diagnostics (launcher v{}) ===\nGame dir: {}\nOS: linux\nGenerated: {}\n",
      deployment::kVersion, game_dir.string(), now);

  if (auto report = newest_report(game_dir / "crash-reports")) {
    piece(out, fmt::format("crash-reports/{}", unicode::to_valid_utf8(report->filename().string())),
          *report, 400);
  }
  struct Log {
    fs::path file;
    std::string_view title;
    std::size_t lines;
  };
  const Log logs[] = {
      {game_dir / "logs" / "latest.log", "logs/latest.log (последние 300 строк)", 300},
      {game_dir / "launcher_debug_game.log", "launcher_debug_game.log (последние 150 строк)", 150},
      {data_dir / "launcher.log", "launcher.log (последние 150 строк)", 150},
  };
  for (const auto& log : logs) {
    std::error_code ec;
    if (fs::is_regular_file(log.file, ec)) piece(out, log.title, log.file, log.lines);
  }

  // The header has four lines and every piece adds three or more: this is
  // the case of no source at all.
  if (line_count(out) <= 5) out += "\n(Логов нет: игра ещё не запускалась из этой папки.)\n";
  return out;
}

std::string get_crash_diagnostics(AppHandle& app) {
  fs::path game_dir = launcher::config::get_config(app).get_absolute_game_dir(app);
  return diagnostics_text(game_dir, paths::app_data_dir(), utils::crash_log_handler::unix_now());
}

}  // namespace brevanto::crash_diagnostics
