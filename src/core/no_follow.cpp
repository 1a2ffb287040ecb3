/*
 * Reads a folder through open descriptors and single names, so that checks hold for the object in
 * use. The folder is opened first, then listed, then a listed name is opened. open_regular_in()
 * checks the kind again, since an entry may change after the listing.
 */
#include "core/no_follow.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace brevanto::no_follow {

namespace {

// A zero byte is refused because c_str() would end there and name another entry.
bool one_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

files::Fd open_subfolder(const std::filesystem::path& base, std::string_view name) {
  if (!one_name(name)) return files::Fd();
  files::Fd parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return files::Fd();
  const std::string n(name);
  return files::Fd(
      ::openat(parent.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<Entry> regular_files(int dir) {
  std::vector<Entry> out;
  // The listing takes a descriptor of its own: closing it must not close
  // the caller's.
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return out;
  // The copy shares its read position with `dir`, so an earlier listing may have left it at the
  // end; hence the rewind.
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return out;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    out.push_back(Entry{std::string(name), st.st_mtim});
  }
  ::closedir(d);
  return out;
}

files::Fd open_regular_in(int dir, std::string_view name) {
  if (dir < 0 || !one_name(name)) return files::Fd();
  const std::string n(name);
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, which the fstat then turns
  // away.
  files::Fd fd(::openat(dir, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return files::Fd();
  return fd;
}

}  // namespace brevanto::no_follow
