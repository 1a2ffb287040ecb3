#include "folders.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/files.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"
#include "launcher/config.hpp"
#include "launcher/texts.hpp"
#include "launcher/tuning.hpp"

extern char** environ;

namespace brevanto::folders {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRefused = "Эту папку открыть нельзя";

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool openable(std::string_view name) {
  return std::find(std::begin(kOpenable), std::end(kOpenable), name) != std::end(kOpenable);
}

// Both paths canonical: the target is the folder or lies below it, compared
// component by component (so "/games/x" is not inside "/games/xy").
bool inside(const fs::path& folder, const fs::path& target) {
  auto t = target.begin();
  for (const fs::path& part : folder) {
    if (t == target.end() || *t != part) return false;
    ++t;
  }
  return true;
}

// Starts "xdg-open" on the folder and leaves it running. The child is
// reaped on the blocking pool: xdg-open usually hands over to the file
// manager and ends at once, and its exit status is of no interest, but an
// unreaped child would stay a zombie for the rest of the run.
Status start_opener(const fs::path& target) {
  std::string program = "xdg-open";
  std::string arg = target.string();
  char* argv[] = {program.data(), arg.data(), nullptr};

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Runtime threads may block signals and the launcher ignores SIGPIPE;
  // the opener starts with neither.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(files::os_error(rc));

  rt::Runtime::get().spawn_blocking([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

}  // namespace

std::string_view bare_name(std::string_view folder) {
  std::string_view s = strings::trim_space(folder);
  while (!s.empty() && is_separator(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_separator(s.back())) s.remove_suffix(1);
  return s;
}

Status open_folder(AppHandle& app, std::string_view folder) {
  std::string_view name = bare_name(folder);
  if (!name.empty() && !openable(name)) return fail(std::string(kRefused));

  fs::path game_dir = launcher::config::get_config(app).get_absolute_game_dir(app);
  fs::path target = name.empty() ? game_dir : game_dir / name;

  std::error_code ec;
  fs::path canonical_dir = fs::canonical(game_dir, ec);
  if (ec) return fail(launcher::tuning::text(launcher::texts::kFolderMissing));
  fs::path canonical_target = fs::canonical(target, ec);
  if (ec) return fail(launcher::tuning::text(launcher::texts::kFolderMissing));

  if (!inside(canonical_dir, canonical_target)) return fail(std::string(kRefused));
  struct stat st {};
  if (::stat(canonical_target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(std::string(kRefused));
  }
  return start_opener(canonical_target);
}

std::string tail_of_file(const fs::path& path, std::size_t n) {
  if (n == 0) return {};
  // Only a regular file: a named pipe or a device in place of a log must
  // not hold the caller (a synchronous command on the main thread).
  auto opened = files::open_regular(path, O_RDONLY);
  if (!opened) return {};
  return tail_of_open_file(opened->get(), n);
}

std::string tail_of_open_file(int fd, std::size_t n) {
  if (n == 0 || fd < 0) return {};

  struct stat st {};
  std::uint64_t size = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size < kTailBytes ? 0 : size - kTailBytes;

  // The window cuts its first line only when the byte before it is not a
  // line feed; one that begins exactly at a line start keeps that line.
  bool first_line_cut = false;
  if (start > 0) {
    char before = 0;
    first_line_cut = ::pread(fd, &before, 1, static_cast<off_t>(start - 1)) != 1 || before != '\n';
  }

  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return {};
  // A log that grows while it is read still gives no more than the window.
  std::string bytes(kTailBytes, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    ssize_t r = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (r == 0) break;
    have += static_cast<std::size_t>(r);
  }
  bytes.resize(have);

  std::string_view view = bytes;
  if (first_line_cut) {
    if (auto nl = view.find('\n'); nl != std::string_view::npos) view.remove_prefix(nl + 1);
  }
  std::string text = unicode::to_valid_utf8(view);
  std::string().swap(bytes);

  std::string_view rest = text;
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t nl = rest.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(rest.substr(pos));
      break;
    }
    std::string_view line = rest.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }

  std::string out;
  out.reserve(text.size());
  const std::size_t first = lines.size() > n ? lines.size() - n : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace brevanto::folders
