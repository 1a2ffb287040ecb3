/*
 * Wraps POSIX file calls so that failures come back as values and interrupted reads and writes are
 * retried. Regular files are opened through open_checked, which tells an OS error from a path that
 * is something else. Replacing a file takes two steps: create_exclusive makes a fresh temporary
 * file, then write_and_rename fills, flushes and renames it over the target. open_folder_chain
 * walks down a folder tree by descriptor and refuses symbolic links below the root.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace brevanto::files {

#ifdef BREVANTO_TEST_HOOKS
namespace {
std::mutex fault_mu;
std::filesystem::path fault_path;
int fault_err = 0;

// Returns 0 when no fault is planted for exactly this path; the comparison is textual, so another
// spelling of the same file does not match.
int planted_fault(const std::filesystem::path& path) {
  std::lock_guard lock(fault_mu);
  return fault_err != 0 && path == fault_path ? fault_err : 0;
}
}  // namespace

namespace testing {
// Holds one fault at a time: a new call replaces the last, and an empty path clears it.
void fail_opens_of(std::filesystem::path path, int err) {
  std::lock_guard lock(fault_mu);
  fault_path = std::move(path);
  fault_err = fault_path.empty() ? 0 : err;
}
}  // namespace testing
#endif

// Takes over fd after closing the old descriptor, so fd must not be the one already held. A
// negative value means none.
void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string errno_text(int err) {
  return std::strerror(err);
}

std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

// Returns 0 or an errno value. A write may take only part of the bytes, so the loop continues with
// the rest; after an error some may already be written.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Appends to out until end of file; on an error, what was read before it stays there.
int read_all(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Three outcomes: err set on failure; err 0 with a valid fd for a regular file; err 0 with an
// invalid fd for anything else, with st filled in.
Opened open_checked(const std::filesystem::path& path, int flags, mode_t mode) {
  Opened out;
#ifdef BREVANTO_TEST_HOOKS
  if ((out.err = planted_fault(path)) != 0) return out;
#endif
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no peer, before fstat can reject it.
  Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) {
    out.err = errno;
  } else if (::fstat(fd.get(), &out.st) != 0) {
    out.err = errno;
  } else if (S_ISREG(out.st.st_mode)) {
    out.fd = std::move(fd);
  }
  return out;
}

namespace {

Result<Opened> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  Opened opened = open_checked(path, flags, mode);
  if (opened.err != 0) return fail(os_error(opened.err));
  if (!opened.fd.valid()) return fail("not a regular file");
  return opened;
}

}  // namespace

Result<Fd> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
  auto opened = open_regular_file(path, flags, mode);
  if (!opened) return fail(opened.error());
  return std::move(opened->fd);
}

Result<std::string> read_regular(const std::filesystem::path& path, std::size_t cap) {
  auto opened = open_regular_file(path, O_RDONLY, 0);
  if (!opened) return fail(opened.error());
  const int fd = opened->fd.get();
  auto too_large = [cap] { return fail(fmt::format("larger than {} bytes", cap)); };
  const auto size = static_cast<std::uint64_t>(opened->st.st_size);
  if (size > cap) return too_large();

  // One byte past the cap tells a file that grew while it was read.
  std::string out(std::min<std::uint64_t>(size, cap) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    // The spare byte lets an unchanged file reach end of file without growing the buffer: 100
    // bytes go into 101, and the next read returns 0. A full buffer means there may be more, so it
    // doubles, up to cap + 1.
    if (have == out.size()) {
      if (out.size() > cap) return too_large();
      out.resize(std::min(out.size() * 2, cap + 1));
    }
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

Result<Fd> create_exclusive(const std::filesystem::path& path, mode_t mode) {
  // Whatever is there is stale: a writer that owns the name makes it anew.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
  // O_EXCL fails if the name reappears after the unlink, so an existing file is never opened.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return fail(os_error(errno));
  return fd;
}

// fd must be open for writing on tmp, and tmp must be on the target's file system, or rename
// fails. Up to the rename the target keeps its old content.
Status write_and_rename(Fd fd, const std::filesystem::path& tmp,
                        const std::filesystem::path& target, std::string_view bytes) {
  // err is passed by value, so the unlink cannot overwrite the errno being reported.
  auto abandon = [&](int err) {
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  };
  if (int err = write_all(fd.get(), bytes); err != 0) return abandon(err);
  // A file system that cannot flush (EINVAL) still renames atomically.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return abandon(errno);
  fd.reset();
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(errno);
  // The target already holds the new bytes; an unflushed folder only means
  // a crash now could bring the previous ones back.
  (void)sync_folder(target.parent_path());
  return {};
}

Status sync_folder(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text(errno));
  if (::fsync(fd.get()) != 0) return fail(errno_text(errno));
  return {};
}

// Returns a descriptor of the last folder; an empty rel gives root itself, which may be a link.
Result<Fd> open_folder_chain(const std::filesystem::path& root, const std::filesystem::path& rel,
                             bool create) {
  Fd dir(::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(fmt::format("{}: {}", root.string(), os_error(errno)));
  std::filesystem::path at = root;
  for (const auto& part : rel) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    at /= part;
    // An absolute rel or a ".." would leave root, so both are refused.
    if (name == "/" || name == "..") {
      return fail(fmt::format("{}: {}", at.string(), os_error(EINVAL)));
    }
    int fd = -1;
    // With create set, a missing folder is made and opened on the second attempt. EEXIST means
    // someone else made it in between, and that open decides.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
      fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0 || errno != ENOENT || !create || attempt > 0) break;
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      // Saved first, because fstatat may change errno.
      const int err = errno;
      struct stat st {};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return fail(
            fmt::format("{} — символическая ссылка, запись через неё запрещена", at.string()));
      }
      return fail(fmt::format("{}: {}", at.string(), os_error(err)));
    }
    dir = Fd(fd);
  }
  return dir;
}

}  // namespace brevanto::files
