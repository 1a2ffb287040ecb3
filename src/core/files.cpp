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

int planted_fault(const std::filesystem::path& path) {
  std::lock_guard lock(fault_mu);
  return fault_err != 0 && path == fault_path ? fault_err : 0;
}
}  // namespace

namespace testing {
void fail_opens_of(std::filesystem::path path, int err) {
  std::lock_guard lock(fault_mu);
  fault_path = std::move(path);
  fault_err = fault_path.empty() ? 0 : err;
}
}  // namespace testing
#endif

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

Result<Fd> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
#ifdef BREVANTO_TEST_HOOKS
  if (int err = planted_fault(path)) return fail(os_error(err));
#endif
  Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return fd;
}

Result<std::string> read_regular(const std::filesystem::path& path, std::size_t cap) {
  auto fd = open_regular(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  auto too_large = [cap] { return fail(fmt::format("larger than {} bytes", cap)); };
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(os_error(errno));
  if (static_cast<std::uint64_t>(st.st_size) > cap) return too_large();

  // One byte past the cap tells a file that grew while it was read.
  std::string out(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), cap) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() > cap) return too_large();
      out.resize(std::min(out.size() * 2, cap + 1));
    }
    ssize_t n = ::read(fd->get(), out.data() + have, out.size() - have);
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
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return fail(os_error(errno));
  return fd;
}

Status sync_folder(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text(errno));
  if (::fsync(fd.get()) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace brevanto::files
