/*
 * Reads and rewrites whole files on top of the descriptor helpers in files. A replacement first
 * sweeps out temporaries whose process is gone, then creates its own sibling file and hands the
 * descriptor on to be written and renamed. The format built by temporary_name is parsed again by
 * writer_pid, so the two must change together.
 */
#include "core/regular_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"

namespace brevanto::regular_file {
namespace {

namespace fs = std::filesystem;
using files::os_error;

// Shared by the whole process, so two threads get different numbers; the pid in the name separates
// processes.
std::atomic<std::uint64_t> next_writer{0};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The process id in a temporary name "<name>.<pid>-<n>.tmp", or 0 when the
// entry is not one of ours.
pid_t writer_pid(std::string_view entry, std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  // The length test comes first: it keeps the index after the name in range and the subtraction
  // below from wrapping.
  if (entry.size() < name.size() + 1 + kSuffix.size() || !entry.starts_with(name) ||
      entry[name.size()] != '.' || !entry.ends_with(kSuffix)) {
    return 0;
  }
  // For name "a.json" and entry "a.json.812-3.tmp" this leaves "812-3", which yields pid 812.
  std::string_view middle =
      entry.substr(name.size() + 1, entry.size() - name.size() - 1 - kSuffix.size());
  auto dash = middle.find('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view pid_text = middle.substr(0, dash);
  if (!all_digits(pid_text) || !all_digits(middle.substr(dash + 1))) return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // Digits too large for pid_t fail in from_chars. Zero is refused because kill would take it as
  // the caller's process group.
  if (ec != std::errc{} || end != pid_text.data() + pid_text.size() || pid <= 0) return 0;
  return pid;
}

}  // namespace

std::string temporary_name(std::string_view name) {
  return fmt::format("{}.{}-{}.tmp", name, ::getpid(), next_writer.fetch_add(1));
}

// A writer killed between creating its temporary and the rename leaves the
// file behind under a name nobody else will ever use again.
void remove_dead_writers(int dir, std::string_view name) {
  // closedir also closes the descriptor it was given, so the stream gets a duplicate and the
  // caller's stays open.
  const int own = ::dup(dir);
  if (own < 0) return;
  DIR* d = ::fdopendir(own);
  if (d == nullptr) {
    ::close(own);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    pid_t pid = writer_pid(e->d_name, name);
    if (pid == 0 || pid == self) continue;
    // Signal 0 only probes for existence. EPERM means the process lives under another user, so
    // ESRCH alone counts as gone.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

Read read(const fs::path& path, std::size_t cap) {
  Read out;
  struct stat st {};
  // A dangling link also ends here as Missing, while a file that vanishes after this call is
  // reported as Unreadable.
  if (::stat(path.c_str(), &st) != 0) return out;
  auto bytes = files::read_regular(path, cap);
  if (!bytes) {
    out.kind = Read::Kind::Unreadable;
    return out;
  }
  out.kind = Read::Kind::Bytes;
  out.bytes = std::move(bytes).value();
  return out;
}

Status replace(const fs::path& target, std::string_view bytes) {
  const fs::path dir = target.parent_path();
  const std::string name = target.filename().string();
  // If the folder cannot be opened the sweep is skipped, and creating the temporary decides
  // whether the call fails.
  if (files::Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      d.valid()) {
    remove_dead_writers(d.get(), name);
  }

  const fs::path tmp = dir / temporary_name(name);
  auto fd = files::create_exclusive(tmp);
  if (!fd) return fail(fd.error());
  return files::write_and_rename(std::move(*fd), tmp, target, bytes);
}

Status write_in_place(const fs::path& target, std::string_view bytes) {
  // No O_TRUNC here: the content is cut only after the opened file has been accepted, so a refused
  // target keeps its bytes.
  files::Opened opened = files::open_checked(target, O_WRONLY | O_CREAT | O_NOFOLLOW);
  if (opened.err != 0) return fail(os_error(opened.err));
  if (!opened.fd.valid()) return fail("не обычный файл");
  if (::ftruncate(opened.fd.get(), 0) != 0) return fail(os_error(errno));
  if (int err = files::write_all(opened.fd.get(), bytes); err != 0) return fail(os_error(err));
  return {};
}

}  // namespace brevanto::regular_file
