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

#include <fmt/format.h>

#include "core/files.hpp"

namespace brevanto::regular_file {
namespace {

namespace fs = std::filesystem;
using files::Fd;
using files::os_error;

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
  if (entry.size() < name.size() + 1 + kSuffix.size() || !entry.starts_with(name) ||
      entry[name.size()] != '.' || !entry.ends_with(kSuffix)) {
    return 0;
  }
  std::string_view middle =
      entry.substr(name.size() + 1, entry.size() - name.size() - 1 - kSuffix.size());
  auto dash = middle.find('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view pid_text = middle.substr(0, dash);
  if (!all_digits(pid_text) || !all_digits(middle.substr(dash + 1))) return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (ec != std::errc{} || end != pid_text.data() + pid_text.size() || pid <= 0) return 0;
  return pid;
}

// A writer killed between creating its temporary and the rename leaves the
// file behind under a name nobody else will ever use again.
void remove_dead_writers(const fs::path& dir, std::string_view name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    pid_t pid = writer_pid(e->d_name, name);
    if (pid == 0 || pid == self) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

Result<Fd> create_exclusive(const fs::path& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (raw >= 0) return Fd(raw);
    if (errno != EEXIST || attempt > 0) break;
    // Something sits under our own name: a leftover, or planted. It goes.
    ::unlink(path.c_str());
  }
  return fail(os_error(errno));
}

}  // namespace

Read read(const fs::path& path, std::size_t cap) {
  Read out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return out;
  out.kind = Read::Kind::Unreadable;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return out;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > cap) {
    return out;
  }
  out.bytes.reserve(static_cast<std::size_t>(st.st_size));
  // The size can grow while we read: the cap holds for what is read too.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.bytes.clear();
      return out;
    }
    if (n == 0) break;
    if (out.bytes.size() + static_cast<std::size_t>(n) > cap) {
      out.bytes.clear();
      return out;
    }
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  out.kind = Read::Kind::Bytes;
  return out;
}

Status replace(const fs::path& target, std::string_view bytes) {
  const fs::path dir = target.parent_path();
  const std::string name = target.filename().string();
  remove_dead_writers(dir, name);

  fs::path tmp = target;
  tmp += fmt::format(".{}-{}.tmp", ::getpid(), next_writer.fetch_add(1));
  auto fd = create_exclusive(tmp);
  if (!fd) return fail(fd.error());
  auto abandon = [&](int err) {
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  };
  if (int err = files::write_all(fd->get(), bytes); err != 0) return abandon(err);
  // A file system that cannot flush (EINVAL) still renames atomically.
  if (::fsync(fd->get()) != 0 && errno != EINVAL) return abandon(errno);
  fd->reset();
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(errno);
  // The target already holds the new bytes; an unflushed folder only means
  // a crash now could bring the previous ones back.
  (void)files::sync_folder(dir);
  return {};
}

Status write_in_place(const fs::path& target, std::string_view bytes) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("не обычный файл");
  if (::ftruncate(fd.get(), 0) != 0) return fail(os_error(errno));
  if (int err = files::write_all(fd.get(), bytes); err != 0) return fail(os_error(err));
  return {};
}

}  // namespace brevanto::regular_file
