#include "minecraft/relocate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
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

struct Scan {
  std::vector<Item> items;
  std::vector<fs::path> folders;  // below the old folder, parents before children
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
// a descriptor, writing every byte there. 0 or the failing read's errno; a
// failed write comes back negated.
int pump(int fd, std::vector<char>& buf, digest::Sha256& hash, int out) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    hash.update(buf.data(), static_cast<std::size_t>(n));
    if (out >= 0) {
      if (int err =
              files::write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
        return -err;
      }
    }
  }
}

Result<Copied> copy_file(const Item& item, const fs::path& dest, std::uint64_t& copied) {
  files::Fd in(::open(item.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in.valid()) return io_fail("Открытие", item.source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return io_fail("Открытие", item.source, errno);
  // A link at the destination is not written through: it could lead out
  // of the new folder.
  files::Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out.valid()) return io_fail("Создание", dest, errno);
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return io_fail("Создание", dest, errno);

  std::vector<char> buf(kBuffer, 0);
  digest::Sha256 hash;
  if (int err = pump(in.get(), buf, hash, out.get())) {
    return err > 0 ? io_fail("Чтение", item.source, err) : io_fail("Запись", dest, -err);
  }
  if (::close(out.release()) != 0) return io_fail("Запись", dest, errno);
  if (::fstat(in.get(), &st) == 0) copied += static_cast<std::uint64_t>(st.st_size);
  return Copied{item.source, dest, Item::Kind::File, hash.finalize_hex()};
}

Result<Copied> copy_link(const Item& item, const fs::path& dest) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(item.source, ec);
  if (ec) return io_fail("Чтение", item.source, ec);
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0) {
    fs::remove(dest, ec);  // a file or an empty folder; a full folder stays and fails below
    if (ec) return io_fail("Создание", dest, ec);
  }
  fs::create_symlink(target, dest, ec);
  if (ec) return io_fail("Создание", dest, ec);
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
  if (int err = pump(in.get(), buf, hash, -1)) return io_fail("Чтение", c.dest, err);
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

// The copy step (blocking): scan, copy, read every copy back. It deletes
// nothing; a failure leaves whatever reached the new folder.
Result<Moved> copy_step(AppHandle& app, const fs::path& old_dir, const fs::path& new_dir) {
  emit(app, "scan", 1, tuning::text(texts::kMoveScan));
  auto found = scan(old_dir);
  if (!found) return fail(found.error());
  if (found->items.empty()) return fail(tuning::text(texts::kMoveEmpty));

  std::error_code ec;
  fs::create_directories(new_dir, ec);
  if (ec) return io_fail("mkdir", new_dir, ec);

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
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return io_fail("mkdir", dest.parent_path(), ec);
    auto one =
        item.kind == Item::Kind::File ? copy_file(item, dest, copied) : copy_link(item, dest);
    if (!one) return fail(one.error());
    copies.push_back(std::move(*one));
    if (i % 25 == 0 || i + 1 == n) {
      emit(app, "copy", copy_progress(copied, found->total), counted(texts::kMoveCopy, i + 1, n));
    }
  }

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
  return sync::is_game_owned(unicode::to_valid_utf8(rel.begin()->native()));
}

// The clean-up step (blocking): the copied and verified entries go, then
// every folder that is left empty, the old folder last. What was not copied
// stays where it is. On a filesystem root only game-owned entries go.
Status cleanup_step(const fs::path& old_dir, const std::vector<Copied>& copies,
                    const std::vector<fs::path>& folders) {
  const bool root = sync::is_filesystem_root(old_dir);
  std::optional<std::string> first;
  auto note = [&](std::string text) {
    log::warn(kLog, "{}", text);
    if (!first) first = std::move(text);
  };
  for (const auto& c : copies) {
    if (root && !game_owned_top(old_dir, c.source)) continue;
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

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

template <class F>
auto on_pool(F f) {
  return rt::Runtime::get().submit_blocking(std::move(f)).get();
}

Status relocate_inner(AppHandle& app, std::string_view new_dir_text) {
  launcher::config::UserConfig config = launcher::config::get_config(app);
  const std::string trimmed(strings::trim_space(new_dir_text));
  if (trimmed.empty()) return fail("Не выбрана новая папка");
  // A game that runs or a launch under way would write into the old folder
  // after the scan, and the clean-up would then lose what it wrote.
  if (launch_state::LAUNCH_IN_PROGRESS.load() || maintenance::recorded_game_alive()) {
    return fail(tuning::text(texts::kMoveGameRunning));
  }

  const fs::path current = config.get_absolute_game_dir(app);
  std::error_code ec;
  fs::path old_dir = fs::canonical(current, ec);
  if (ec) old_dir = current;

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

  const fs::path new_cmp = resolved(new_dir);
  if (new_cmp == old_dir) return fail("Новая папка совпадает с текущей");
  if (is_inside(new_cmp, old_dir)) return fail("Новая папка не может находиться внутри текущей");
  if (is_inside(old_dir, new_cmp)) return fail("Текущая папка не может находиться внутри новой");

  auto old_lock = sync::FolderLock::try_lock(old_dir);
  if (!old_lock) return fail(tuning::text(texts::kMoveBusy));
  auto new_lock = sync::FolderLock::try_lock(new_dir);
  if (!new_lock) return fail(tuning::text(texts::kMoveBusy));

  Result<Moved> moved = fail(std::string());
  try {
    moved = on_pool([&] { return copy_step(app, old_dir, new_dir); });
  } catch (const std::exception& e) {
    return fail(fmt::format("Задача переноса упала: {}", e.what()));
  }
  if (!moved) return fail(moved.error());

  emit(app, "switch", 96, "Переключение на новую папку...");
  launcher::config::UserConfig fresh = launcher::config::get_config(app);
  fresh.game_dir = stored;
  if (auto saved = launcher::config::save_config(app, fresh); !saved) return saved;

  emit(app, "cleanup", 98, "Удаление старой папки...");
  Status cleaned;
  try {
    cleaned = on_pool([&] { return cleanup_step(old_dir, moved->copies, moved->folders); });
  } catch (const std::exception& e) {
    return fail(fmt::format("Задача удаления упала: {}", e.what()));
  }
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
