/*
 * Looks through /proc for a Java process whose command line mentions the game folder, and tells
 * whether a single pid is still alive. The scan collects the numeric directory names first, then
 * reads each process's comm and, only where that holds "java", its cmdline. Folder and command
 * line go through the same UTF-8 repair and lower-casing before the whole-component match, so the
 * two conversions must change together. A process whose files cannot be read is passed over, as it
 * may exit during the scan.
 */
#include "minecraft/running_game.hpp"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/unicode.hpp"

namespace brevanto::minecraft::running_game {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> proc_file(std::uint32_t pid, std::string_view name) {
  auto text = files::read_regular(fs::path("/proc") / std::to_string(pid) / name, 1 << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Before a folder in a command line: the start of an argument or of a
// value (`-Dx=/…`, a classpath's `:`, a list's `,` or `;`, a quote).
bool opens_path(char c) {
  return c == ' ' || c == '=' || c == ':' || c == ';' || c == ',' || c == '"' || c == '\'';
}

}  // namespace

bool process_alive(std::uint32_t pid) {
  if (pid == 0) return false;
  auto stat = proc_file(pid, "stat");
  if (!stat) return false;
  // "pid (comm) S ...": the state follows the last ')'.
  const auto close = stat->rfind(')');
  // The name may itself hold ')', hence the search from the end: in "12 (a) b) S 1" the last one
  // is at 8 and the state at 10.
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  const char state = (*stat)[close + 2];
  return state != 'Z' && state != 'X';
}

bool names_folder(std::string_view line, std::string_view folder) {
  if (folder.empty()) return false;
  // A rejected hit does not end the search: for "/g/mc", the line "/g/mc2 --dir=/g/mc" fails at 0,
  // where '2' follows, and matches at 13.
  for (std::size_t at = line.find(folder); at != std::string_view::npos;
       at = line.find(folder, at + 1)) {
    const bool starts = at == 0 || opens_path(line[at - 1]);
    const std::size_t end = at + folder.size();
    const bool ends = end == line.size() || line[end] == '/' || opens_path(line[end]);
    if (starts && ends) return true;
  }
  return false;
}

std::optional<std::uint32_t> foreign_game_running(const fs::path& game_dir) {
  std::string folder = unicode::to_lower(unicode::to_valid_utf8(game_dir.native()));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return std::nullopt;

  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return std::nullopt;
  std::vector<std::uint32_t> pids;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    pids.push_back(static_cast<std::uint32_t>(std::stoul(std::string(name))));
  }
  ::closedir(dir);

  for (std::uint32_t pid : pids) {
    auto comm = proc_file(pid, "comm");
    if (!comm) continue;
    if (unicode::to_lower(unicode::to_valid_utf8(*comm)).find("java") == std::string::npos)
      continue;
    auto raw = proc_file(pid, "cmdline");
    if (!raw || raw->empty()) continue;
    std::string line;
    std::size_t start = 0;
    // The kernel separates arguments with NUL; a space in its place is what lets a folder at the
    // start of an argument match. "java\0-Dx=/g\0" becomes "java -dx=/g".
    while (start < raw->size()) {
      std::size_t end = raw->find('\0', start);
      if (end == std::string::npos) end = raw->size();
      if (!line.empty()) line += ' ';
      line += unicode::to_lower(
          unicode::to_valid_utf8(std::string_view(*raw).substr(start, end - start)));
      start = end + 1;
    }
    if (names_folder(line, folder)) return pid;
  }
  return std::nullopt;
}

}  // namespace brevanto::minecraft::running_game
