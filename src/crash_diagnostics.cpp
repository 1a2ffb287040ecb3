#include "crash_diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/files.hpp"
#include "core/no_follow.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "folders.hpp"
#include "launcher/config.hpp"
#include "utils/crash_log_handler.hpp"

namespace brevanto::crash_diagnostics {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kGameLogName = "launcher_debug_game.log";

// The newest regular file in "crash-reports" (a link is no report: the
// game writes none, and one planted there must not put any file the player
// can read into the text); of equal times the one listed last wins.
void newest_report(std::string& out, const fs::path& game_dir) {
  files::Fd dir = no_follow::open_subfolder(game_dir, "crash-reports");
  if (!dir.valid()) return;
  std::optional<no_follow::Entry> best;
  for (auto& e : no_follow::regular_files(dir.get())) {
    auto not_older = [](const struct timespec& a, const struct timespec& b) {
      return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
    };
    if (!best || not_older(e.mtime, best->mtime)) best = std::move(e);
  }
  if (!best) return;
  files::Fd file = no_follow::open_regular_in(dir.get(), best->name);
  out += fmt::format("\n=== crash-reports/{} ===\n", unicode::to_valid_utf8(best->name));
  out += folders::tail_of_open_file(file.get(), 400);
  out += '\n';
}

// A log of the game folder, `sub` (when not empty) being its folder there:
// both read only as they are, without following a link.
void game_log(std::string& out, const fs::path& game_dir, std::string_view sub,
              std::string_view name, std::string_view title, std::size_t lines) {
  files::Fd dir = sub.empty()
                      ? files::Fd(::open(game_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                      : no_follow::open_subfolder(game_dir, sub);
  if (!dir.valid()) return;
  const std::string n(name);
  struct stat st {};
  if (::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return;
  }
  files::Fd file = no_follow::open_regular_in(dir.get(), name);
  out += fmt::format("\n=== {} ===\n", title);
  out += folders::tail_of_open_file(file.get(), lines);
  out += '\n';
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

  newest_report(out, game_dir);
  game_log(out, game_dir, "logs", "latest.log", "logs/latest.log (последние 300 строк)", 300);
  game_log(out, game_dir, "", kGameLogName, "launcher_debug_game.log (последние 150 строк)", 150);
  std::error_code ec;
  if (fs::is_regular_file(data_dir / "launcher.log", ec)) {
    piece(out, "launcher.log (последние 150 строк)", data_dir / "launcher.log", 150);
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
