// Raw POSIX file plumbing the modules share: an owning descriptor, errno as
// text, whole reads and writes, and the folder flush that makes a rename
// survive a crash.
#pragma once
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

// Flushes a folder's entries (the current folder when `dir` is empty), so
// that a rename inside it is on disk.
Status sync_folder(const std::filesystem::path& dir);

}  // namespace brevanto::files
