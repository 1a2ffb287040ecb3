#include "minecraft/relocate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"
#include "launcher/config.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/texts.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/launch_state.hpp"
#include "minecraft/maintenance.hpp"
#include "minecraft/sync.hpp"

namespace brevanto::minecraft::relocate {
namespace {

namespace fs = std::filesystem;
namespace texts = launcher::texts;
namespace tuning = launcher::tuning;

constexpr std::string_view kLog = "Brevanto::minecraft::relocate";
constexpr std::size_t kBuffer = std::size_t{1} << 20;

std::string shown(const fs::path& p) {
  return unicode::to_valid_utf8(p.native());
}

Error io_fail(std::string_view what, const fs::path& p, int err) {
  return fail(fmt::format("{} {}: {}", what, shown(p), files::os_error(err)));
}

Error io_fail(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return io_fail(what, p, ec.value());
}

// One entry the move takes along. Links are copied as links: the walk never
// goes through one, so a link back up the tree cannot make it run forever
// and a link to a folder elsewhere does not drag that folder along.
struct Item {
  enum class Kind { File, Link };
  fs::path source;
  Kind kind = Kind::File;
  std::uint64_t size = 0;
};

// What a folder is, whatever path reaches it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

struct Scan {
  std::vector<Item> items;
  std::vector<fs::path> folders;   // below the old folder, parents before children
  std::vector<FileId> folder_ids;  // the same folders, as what they are
  std::uint64_t total = 0;
};

// What was copied, as the read-back check and the clean-up need it.
struct Copied {
  fs::path source;
  fs::path dest;
  Item::Kind kind = Item::Kind::File;
  std::string expected;  // digest of a file, target of a link
};

// Anything that cannot be examined fails the move before anything is
// copied: an entry the scan passed over would be left behind, and the old
// folder is only emptied of what was copied.
Result<Scan> scan(const fs::path& old_dir) {
  Scan out;
  std::vector<fs::path> stack{old_dir};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return io_fail("Чтение", dir, ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      const fs::path path = it->path();
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return io_fail("Чтение", path, errno);
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(path);
        out.folders.push_back(path);
        out.folder_ids.push_back({st.st_dev, st.st_ino});
      } else if (S_ISREG(st.st_mode)) {
        out.items.push_back({path, Item::Kind::File, static_cast<std::uint64_t>(st.st_size)});
        out.total += static_cast<std::uint64_t>(st.st_size);
      } else if (S_ISLNK(st.st_mode)) {
        out.items.push_back({path, Item::Kind::Link, 0});
      }
      // Sockets, pipes and devices are neither copied nor deleted.
    }
    if (ec) return io_fail("Чтение", dir, ec);
  }
  return out;
}

std::uint8_t copy_progress(std::uint64_t copied, std::uint64_t total) {
  const double part =
      static_cast<double>(copied) / static_cast<double>(std::max<std::uint64_t>(total, 1));
  const double step = std::floor(std::min(255.0, std::max(0.0, part * 69.0)));
  return static_cast<std::uint8_t>(std::min(70.0, 1.0 + step));
}

std::uint8_t verify_progress(std::size_t i, std::size_t n) {
  const double part = static_cast<double>(i) / static_cast<double>(n);
  const double step = std::floor(std::min(255.0, std::max(0.0, part * 25.0)));
  return static_cast<std::uint8_t>(std::min(95.0, 70.0 + step));
}

std::string counted(const texts::Key& key, std::size_t done, std::size_t total) {
  return tuning::text_with(key, {{"done", std::to_string(done)}, {"total", std::to_string(total)}});
}

// Reads `fd` to its end through `buf`, feeding a SHA-256 and, when `out` is
// a descriptor, writing every byte there; `count` grows by the bytes read.
// 0 or the failing read's errno; a failed write comes back negated.
int pump(int fd, std::vector<char>& buf, digest::Sha256& hash, int out, std::uint64_t& count) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    count += static_cast<std::uint64_t>(n);
    hash.update(buf.data(), static_cast<std::size_t>(n));
    if (out >= 0) {
      if (int err =
              files::write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
        return -err;
      }
    }
  }
}

// The folders of the new folder that the copies go into, opened from the
// new folder down one name at a time and never through a link: a link
// planted anywhere below the new folder (`config` pointing elsewhere) must
// not carry the move's writes out of it.
class DestTree {
 public:
  explicit DestTree(fs::path root) : root_(std::move(root)) {}

  Status open_root() {
    root_fd_ = files::Fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_.valid()) return io_fail("mkdir", root_, errno);
    return {};
  }
  int root_fd() const { return root_fd_.get(); }

  // The descriptor of the folder `rel` (relative, "" for the root),
  // created where missing.
  Result<int> folder(const fs::path& rel) {
    if (rel.empty()) return root_fd_.get();
    if (last_.valid() && rel == last_rel_) return last_.get();
    files::Fd dir;
    int at = root_fd_.get();
    fs::path walked;
    for (const fs::path& part : rel) {
      walked /= part;
      const std::string name = part.native();
      int fd = -1;
      for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT || attempt > 0) break;
        if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) break;
      }
      if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          return fail(fmt::format(
              "Перенос отменён: {} в новой папке — ссылка, копировать через неё нельзя. Уберите "
              "её или выберите другую папку.",
              shown(root_ / walked)));
        }
        return io_fail("mkdir", root_ / walked, err);
      }
      dir = files::Fd(fd);
      at = fd;
    }
    last_ = std::move(dir);
    last_rel_ = rel;
    return last_.get();
  }

 private:
  fs::path root_;
  files::Fd root_fd_;
  files::Fd last_;  // the folder of the previous copy: files come folder by folder
  fs::path last_rel_;
};

// A name for a copy in the making, unused in `dir`; `fd` gets the file
// (or stays invalid when `link_target` is set: the link is made instead).
Result<std::string> make_temporary(int dir, const fs::path& dest, files::Fd& fd, mode_t mode,
                                   const std::string* link_target) {
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        fmt::format(".bv-move-{}-{}.tmp", ::getpid(), counter.fetch_add(1) + 1);
    if (link_target != nullptr) {
      if (::symlinkat(link_target->c_str(), dir, name.c_str()) == 0) return name;
    } else {
      fd = files::Fd(
          ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (fd.valid()) return name;
    }
    if (errno != EEXIST) return io_fail("Создание", dest, errno);
  }
  return io_fail("Создание", dest, EEXIST);
}

// Puts the finished temporary in the copy's place. A same-named file is
// replaced whole, never opened and truncated: it may be the source itself
// (a hard link of it, or the same folder reached under another path).
Status put_in_place(int dir, const std::string& tmp, const fs::path& dest) {
  const std::string leaf = dest.filename().native();
  if (::renameat(dir, tmp.c_str(), dir, leaf.c_str()) == 0) return {};
  int err = errno;
  if (err == EISDIR) {
    // An empty folder of that name gives way; a full one fails below.
    if (::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0 &&
        ::renameat(dir, tmp.c_str(), dir, leaf.c_str()) == 0) {
      return {};
    }
    err = errno;
  }
  ::unlinkat(dir, tmp.c_str(), 0);
  return io_fail("Создание", dest, err);
}

Result<Copied> copy_file(const Item& item, int dir, const fs::path& dest, std::uint64_t& copied) {
  files::Fd in(::open(item.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in.valid()) return io_fail("Открытие", item.source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return io_fail("Открытие", item.source, errno);
  files::Fd out;
  auto tmp = make_temporary(dir, dest, out, 0666, nullptr);
  if (!tmp) return fail(tmp.error());
  auto drop = [&](Error e) {
    ::unlinkat(dir, tmp->c_str(), 0);
    return e;
  };
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return drop(io_fail("Создание", dest, errno));

  std::vector<char> buf(kBuffer, 0);
  digest::Sha256 hash;
  std::uint64_t written = 0;
  if (int err = pump(in.get(), buf, hash, out.get(), written)) {
    return drop(err > 0 ? io_fail("Чтение", item.source, err) : io_fail("Запись", dest, -err));
  }
  if (::close(out.release()) != 0) return drop(io_fail("Запись", dest, errno));
  // A file that changed after the scan (something still writes to the old
  // folder) would lose its newer part with the old folder.
  if (written != item.size) {
    return drop(fail(fmt::format(
        "Файл {} изменился во время переноса ({} байт вместо {}). Закройте программы, которые "
        "пишут в папку игры, и повторите.",
        shown(item.source), written, item.size)));
  }
  if (auto placed = put_in_place(dir, *tmp, dest); !placed) return fail(placed.error());
  if (::fstat(in.get(), &st) == 0) copied += static_cast<std::uint64_t>(st.st_size);
  return Copied{item.source, dest, Item::Kind::File, hash.finalize_hex()};
}

Result<Copied> copy_link(const Item& item, int dir, const fs::path& dest) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(item.source, ec);
  if (ec) return io_fail("Чтение", item.source, ec);
  files::Fd unused;
  auto tmp = make_temporary(dir, dest, unused, 0, &target.native());
  if (!tmp) return fail(tmp.error());
  if (auto placed = put_in_place(dir, *tmp, dest); !placed) return fail(placed.error());
  return Copied{item.source, dest, Item::Kind::Link, target.native()};
}

Status check_copy(const Copied& c, std::vector<char>& buf) {
  if (c.kind == Item::Kind::Link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(c.dest, ec);
    if (ec) return io_fail("Чтение", c.dest, ec);
    if (target.native() != c.expected) {
      return fail(
          fmt::format("Верификация не прошла: {} повреждён при копировании", shown(c.dest)));
    }
    return {};
  }
  files::Fd in(::open(c.dest.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in.valid()) return io_fail("Открытие", c.dest, errno);
  digest::Sha256 hash;
  std::uint64_t read = 0;
  if (int err = pump(in.get(), buf, hash, -1, read)) return io_fail("Чтение", c.dest, err);
  const std::string got = hash.finalize_hex();
  if (!strings::equal_ascii_case(got, c.expected)) {
    return fail(fmt::format("Верификация не прошла: {} повреждён при копировании", shown(c.dest)));
  }
  return {};
}

struct Moved {
  std::vector<Copied> copies;
  std::vector<fs::path> folders;  // the scan's, for the clean-up
};

// The nearest folder at or above `dir` that exists, and what it is.
std::optional<std::pair<fs::path, FileId>> nearest_existing(fs::path dir) {
  for (;;) {
    if (auto id = file_id(dir)) return std::pair{dir, *id};
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

// Whether `new_dir`, or the folder it will be made in, is one of `folders`
// or lies below one.
bool inside_any(const fs::path& new_dir, const std::vector<FileId>& folders) {
  const auto anchor = nearest_existing(new_dir);
  if (!anchor) return false;
  for (fs::path dir = resolved(anchor->first);; dir = dir.parent_path()) {
    const auto id = file_id(dir);
    if (id && std::find(folders.begin(), folders.end(), *id) != folders.end()) return true;
    if (!dir.has_relative_path()) return false;
  }
}

// The copy step (blocking): scan, copy, read every copy back. It deletes
// nothing; a failure leaves whatever reached the new folder.
Result<Moved> copy_step(AppHandle& app, const fs::path& old_dir, const fs::path& new_dir) {
  emit(app, "scan", 1, tuning::text(texts::kMoveScan));
  auto found = scan(old_dir);
  if (!found) return fail(found.error());
  if (found->items.empty()) return fail(tuning::text(texts::kMoveEmpty));
  // A folder of the old one may also be mounted elsewhere: a new folder
  // reached through such a mount lies inside the old one all the same.
  if (inside_any(new_dir, found->folder_ids)) {
    return fail("Новая папка не может находиться внутри текущей");
  }

  std::error_code ec;
  fs::create_directories(new_dir, ec);
  if (ec) return io_fail("mkdir", new_dir, ec);
  DestTree tree(new_dir);
  if (auto st = tree.open_root(); !st) return fail(st.error());

  const std::size_t n = found->items.size();
  std::vector<Copied> copies;
  copies.reserve(n);
  std::uint64_t copied = 0;
  const std::string prefix = old_dir.native();
  for (std::size_t i = 0; i < n; ++i) {
    const Item& item = found->items[i];
    const fs::path rel = item.source.lexically_relative(old_dir);
    if (rel.empty() || *rel.begin() == ".." || !item.source.native().starts_with(prefix)) {
      return fail("Некорректный путь при копировании");
    }
    const fs::path dest = new_dir / rel;
    auto dir = tree.folder(rel.parent_path());
    if (!dir) return fail(dir.error());
    auto one = item.kind == Item::Kind::File ? copy_file(item, *dir, dest, copied)
                                             : copy_link(item, *dir, dest);
    if (!one) return fail(one.error());
    copies.push_back(std::move(*one));
    if (i % 25 == 0 || i + 1 == n) {
      emit(app, "copy", copy_progress(copied, found->total), counted(texts::kMoveCopy, i + 1, n));
    }
  }

  // The copies reach the disk before the old files can go; one flush of
  // the whole file system costs less than one per file.
  if (::syncfs(tree.root_fd()) != 0) return io_fail("Запись", new_dir, errno);

  std::vector<char> buf(kBuffer, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto st = check_copy(copies[i], buf); !st) return fail(st.error());
    if (i % 50 == 0 || i + 1 == n) {
      emit(app, "verify", verify_progress(i, n), counted(texts::kMoveVerify, i + 1, n));
    }
  }
  return Moved{std::move(copies), std::move(found->folders)};
}

bool game_owned_top(const fs::path& old_dir, const fs::path& path) {
  const fs::path rel = path.lexically_relative(old_dir);
  if (rel.empty()) return false;
  return launcher::game_folder::is_game_owned(unicode::to_valid_utf8(rel.begin()->native()));
}

// The clean-up step (blocking): the copied and verified entries go, then
// every folder that is left empty, the old folder last. What was not copied
// stays where it is. On a filesystem root only game-owned entries go.
Status cleanup_step(const fs::path& old_dir, const std::vector<Copied>& copies,
                    const std::vector<fs::path>& folders) {
  const bool root = launcher::game_folder::is_filesystem_root(old_dir);
  std::optional<std::string> first;
  auto note = [&](std::string text) {
    log::warn(kLog, "{}", text);
    if (!first) first = std::move(text);
  };
  for (const auto& c : copies) {
    if (root && !game_owned_top(old_dir, c.source)) continue;
    // Every copy is a new file, so a source that is still the same file as
    // its copy is the copy itself under a second path (a folder of the old
    // one mounted into the new one): deleting it would delete the copy.
    struct stat src {};
    struct stat dst {};
    if (::lstat(c.source.c_str(), &src) == 0 && ::lstat(c.dest.c_str(), &dst) == 0 &&
        src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
      note(fmt::format("Не удалён {}: это тот же файл, что и его копия {}", shown(c.source),
                       shown(c.dest)));
      continue;
    }
    if (::unlink(c.source.c_str()) != 0 && errno != ENOENT) {
      note(fmt::format("Удаление {}: {}", shown(c.source), files::os_error(errno)));
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (root && !game_owned_top(old_dir, *it)) continue;
    if (::rmdir(it->c_str()) != 0 && errno != ENOENT) {
      note(fmt::format("Удаление {}: {}", shown(*it), files::os_error(errno)));
    }
  }
  if (!root && ::rmdir(old_dir.c_str()) != 0 && errno != ENOENT) {
    note(fmt::format("Удаление {}: {}", shown(old_dir), files::os_error(errno)));
  }
  if (first) return fail(*first);
  return {};
}

// Whether `inner` lies below `outer`, comparing whole components.
bool is_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing "/"
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end() && !i->empty();
}

// Whether `dir` (absolute, links resolved) or a folder above it is `id`.
bool in_chain(fs::path dir, const FileId& id) {
  for (;;) {
    if (file_id(dir) == id) return true;
    if (!dir.has_relative_path()) return false;
    dir = dir.parent_path();
  }
}

// Refuses a new folder that is the old one, or lies inside it, or holds it,
// by the folders' identities. A new folder that does not exist yet is
// judged by its nearest existing ancestor: the folder it will be made in.
Status overlap(const fs::path& old_dir, const fs::path& new_dir) {
  const auto old_id = file_id(old_dir);
  const auto nearest = nearest_existing(new_dir);
  if (!old_id || !nearest) return {};
  const auto& [anchor, anchor_id] = *nearest;
  const bool exists = anchor == new_dir;
  if (anchor_id == *old_id) {
    return fail(exists ? "Новая папка совпадает с текущей"
                       : "Новая папка не может находиться внутри текущей");
  }
  const fs::path anchor_real = resolved(anchor);
  if (anchor_real.has_relative_path() && in_chain(anchor_real.parent_path(), *old_id)) {
    return fail("Новая папка не может находиться внутри текущей");
  }
  if (exists && old_dir.has_relative_path() && in_chain(old_dir.parent_path(), anchor_id)) {
    return fail("Текущая папка не может находиться внутри новой");
  }
  return {};
}

Status relocate_inner(AppHandle& app, std::string_view new_dir_text) {
  launcher::config::UserConfig config = launcher::config::get_config(app);
  const std::string trimmed(strings::trim_space(new_dir_text));
  if (trimmed.empty()) return fail("Не выбрана новая папка");
  const fs::path current = config.get_absolute_game_dir(app);
  std::error_code ec;
  fs::path old_dir = fs::canonical(current, ec);
  if (ec) old_dir = current;

  // A game that runs or a launch under way would write into the old folder
  // after the scan, and the clean-up would then lose what it wrote. A game
  // an earlier run of the launcher started names the folder as that run
  // knew it: as configured, or resolved.
  if (launch_state::LAUNCH_IN_PROGRESS.load() || maintenance::game_running(current) ||
      (old_dir != current && maintenance::game_running(old_dir))) {
    return fail(tuning::text(texts::kMoveGameRunning));
  }

  // The folder is stored absolute, resolved once the way the settings
  // resolve a typed folder, so the move's target and the folder the next
  // start uses are the same.
  launcher::config::UserConfig probe = config;
  probe.game_dir = trimmed;
  const fs::path new_dir = fs::absolute(probe.get_absolute_game_dir(app), ec).lexically_normal();
  const std::string stored = new_dir.native();

  struct stat st {};
  if (::stat(old_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    config.game_dir = stored;
    if (auto saved = launcher::config::save_config(app, config); !saved) return saved;
    emit_done(app, stored);
    return {};
  }

  // The same folder can be reached under several paths (a bind mount, a
  // share mounted twice, a link): folders are compared as the files they
  // are, by device and inode, before their paths are.
  if (auto same = overlap(old_dir, new_dir); !same) return fail(same.error());
  const fs::path new_cmp = resolved(new_dir);
  if (new_cmp == old_dir) return fail("Новая папка совпадает с текущей");
  if (is_inside(new_cmp, old_dir)) return fail("Новая папка не может находиться внутри текущей");
  if (is_inside(old_dir, new_cmp)) return fail("Текущая папка не может находиться внутри новой");

  auto old_lock = sync::FolderLock::try_lock(old_dir);
  if (!old_lock) return fail(tuning::text(texts::kMoveBusy));
  auto new_lock = sync::FolderLock::try_lock(new_dir);
  if (!new_lock) return fail(tuning::text(texts::kMoveBusy));

  auto ran =
      rt::run_blocking("Задача переноса упала", [&] { return copy_step(app, old_dir, new_dir); });
  if (!ran) return fail(ran.error());
  Result<Moved>& moved = *ran;
  if (!moved) return fail(moved.error());

  emit(app, "switch", 96, "Переключение на новую папку...");
  launcher::config::UserConfig fresh = launcher::config::get_config(app);
  fresh.game_dir = stored;
  if (auto saved = launcher::config::save_config(app, fresh); !saved) return saved;

  emit(app, "cleanup", 98, "Удаление старой папки...");
  auto cleaning = rt::run_blocking("Задача удаления упала", [&] {
    return cleanup_step(old_dir, moved->copies, moved->folders);
  });
  if (!cleaning) return fail(cleaning.error());
  const Status& cleaned = *cleaning;
  if (!cleaned) log::warn(kLog, "Не удалось полностью удалить старую папку: {}", cleaned.error());

  log::info(kLog, "Перенос завершён: {} -> {}", shown(old_dir), stored);
  emit_done(app, stored);
  return {};
}

}  // namespace

void emit(AppHandle& app, std::string_view phase, std::uint8_t progress, std::string detail) {
  RelocateEvent e{std::string(phase), progress, std::move(detail), false, std::nullopt};
  (void)app.emit(kRelocateStatus, record::write_compact(e));
}

void emit_done(AppHandle& app, std::string new_dir) {
  RelocateEvent e{"done", 100, std::move(new_dir), true, std::nullopt};
  (void)app.emit(kRelocateStatus, record::write_compact(e));
}

Status relocate_game_dir_task(AppHandle& app, std::string_view new_dir) {
  if (launch_state::RELOCATING.exchange(true)) return fail("Перенос уже выполняется");
  Status result;
  try {
    result = relocate_inner(app, new_dir);
  } catch (const std::exception& e) {
    result = fail(fmt::format("Перенос прервался: {}", e.what()));
  }
  launch_state::RELOCATING.store(false);
  if (!result) {
    RelocateEvent e{"error", 0, "", true, result.error()};
    (void)app.emit(kRelocateStatus, record::write_compact(e));
  }
  return result;
}

}  // namespace brevanto::minecraft::relocate
