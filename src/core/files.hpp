// Raw POSIX file plumbing the modules share: an owning descriptor, errno as
// text, whole reads and writes, the folder flush that makes a rename survive
// a crash, and the guarded forms every path the program names needs, since
// any of them may have been planted: a regular-file open that cannot block,
// a capped whole-file read, an exclusive create that follows no link, and
// the write through a temporary that replaces a file whole.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace brevanto::files {

// Owns one descriptor (or none, when negative) and closes it at the end.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The system's text for an errno value.
std::string errno_text(int err);
// The same followed by the number: "No such file or directory (os error 2)".
std::string os_error(int err);

// Writes all of `bytes`, going on after interruptions and short writes.
// Gives 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

// Appends everything left to read from `fd` to `out`, going on after
// interruptions. Gives 0, or the errno of the read that failed (what was
// read before it stays in `out`).
int read_all(int fd, std::string& out);

// What a guarded open found. `fd` is valid only for a regular file; when it
// is not, `err` holds the errno of the open (or fstat) that failed, or 0
// when something else than a regular file stands there (`st` tells what).
struct Opened {
  Fd fd;
  int err = 0;
  struct stat st {};
};

// Opens `path` with `flags` (O_CREAT takes `mode`) and looks at what it
// opened. O_NONBLOCK and O_CLOEXEC are always added, so a FIFO or a device
// in its place cannot hold the caller. For callers that word the failure
// themselves; `open_regular` words it for the rest.
Opened open_checked(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Opens `path` with `flags` (O_CREAT takes `mode`) when it is a regular file,
// or a link to one. O_NONBLOCK is always added, so a FIFO or a device in its
// place cannot hold the caller; anything but a regular file fails with "not
// a regular file". The failure text is `os_error` of the open otherwise.
Result<Fd> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// The size no whole-file read of a settings file or a cache goes beyond:
// far above any real one, low enough that a planted huge file is refused
// before it can stall the caller.
inline constexpr std::size_t kMaxWholeFile = std::size_t{16} << 20;

// The whole content of a regular file of at most `cap` bytes. Anything
// larger fails ("larger than … bytes") without being read, and so does a
// file that grows beyond the cap while it is read.
Result<std::string> read_regular(const std::filesystem::path& path,
                                 std::size_t cap = kMaxWholeFile);

// Creates `path` afresh for writing: whatever stands under that name and is
// not a folder (a stale file, a link, a FIFO) is removed, and the new file
// is created exclusively, so that no link planted there can redirect the
// write. Fails with the `os_error` text of the removal or the create.
Result<Fd> create_exclusive(const std::filesystem::path& path, mode_t mode = 0666);

// Puts `bytes` in place of `target` through the temporary `tmp` (in the
// same folder, freshly made by `create_exclusive` and open as `fd`): written,
// flushed, closed, renamed over the target, and the folder flushed. On a
// failure the temporary is removed and the target stays as it was; its
// text is the `os_error` of the step that failed.
Status write_and_rename(Fd fd, const std::filesystem::path& tmp,
                        const std::filesystem::path& target, std::string_view bytes);

// Flushes a folder's entries (the current folder when `dir` is empty), so
// that a rename inside it is on disk.
Status sync_folder(const std::filesystem::path& dir);

// Opens the folder `root` (by its path, links followed: the place the user
// chose may well be reached through one), then each component of `rel`
// inside it without following a link (`openat` with O_NOFOLLOW |
// O_DIRECTORY), making the missing ones (mode 0777 less the umask) when
// `create` is set. A link planted anywhere below the root, at any depth,
// fails the walk before anything is written, where a path-based mkdir and
// open would go wherever it points. `rel` must be relative, without "..";
// an empty one gives the root. The failure text names the path reached:
// "{path} — символическая ссылка, запись через неё запрещена", or
// "{path}: " and the system's error.
Result<Fd> open_folder_chain(const std::filesystem::path& root, const std::filesystem::path& rel,
                             bool create = true);

#ifdef BREVANTO_TEST_HOOKS
namespace testing {
// Makes `open_checked` (and so every guarded open and read) of exactly this
// path fail with `err`, as a file that the user may not read would for
// anyone but root; an empty path (or 0) ends it.
void fail_opens_of(std::filesystem::path path, int err);
}  // namespace testing
#endif

}  // namespace brevanto::files
