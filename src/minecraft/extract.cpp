/*
 * Unpacks a ZIP archive into a target folder, entry by entry in the order the reader yields them.
 * Extractor::run opens and checks the archive, then hands each header to extract_entry, which
 * cleans the name, walks down from the target's descriptor folder by folder and lets copy fill a
 * newly created file. Unusable names are logged and skipped, while a read, folder or write failure
 * ends the run and leaves what was already unpacked in place. The target's descriptor is opened on
 * demand and shared by the entries that follow.
 */
#include "minecraft/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/log.hpp"

namespace brevanto::minecraft::sync {
namespace {

namespace fs = std::filesystem;
using files::Fd;
using files::os_error;

constexpr std::string_view kLog = "Brevanto::minecraft::sync";
constexpr std::size_t kReadBlock = 8 * 1024;
constexpr std::size_t kWriteBuffer = 128 * 1024;

// An entry name as the log shows it: quoted, special characters escaped.
std::string shown(std::string_view s) {
  // The replace handler matters because entry names may not be valid UTF-8, on which dump would
  // otherwise throw.
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? std::string(s) : std::string("неизвестная ошибка");
}

std::vector<std::string> split(const std::string& rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound includes size() so that the last part is taken too: "a/b" gives "a" and "b", then
  // start is 4 and the loop ends.
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    parts.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Opens (creating when missing) the folder `name` inside `dir`, never
// through a link. Gives the descriptor or the errno.
int open_folder(int dir, const std::string& name, mode_t mode, int& err) {
  // The second pass opens the folder that the first one made. EEXIST counts as success because
  // another process may have made it in between; the reopen then still refuses a link.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT || attempt > 0) break;
    if (::mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST) break;
  }
  err = errno;
  return -1;
}

// An archive made of nothing but its end record (and its comment).
bool empty_archive(int fd, const struct stat& st) {
  constexpr std::size_t kEnd = 22;
  // The comment's length is a 16-bit field, so a bare end record spans 22 to 22 + 65535 bytes.
  if (st.st_size < static_cast<off_t>(kEnd) || st.st_size > static_cast<off_t>(kEnd + 65535)) {
    return false;
  }
  unsigned char end[kEnd];
  if (::pread(fd, end, kEnd, 0) != static_cast<ssize_t>(kEnd)) return false;
  // Little-endian length: bytes 5 and 0 mean a 5-byte comment, and the file must then be exactly
  // 27 bytes long.
  const unsigned comment = end[20] | (end[21] << 8);
  const bool no_entries = end[8] == 0 && end[9] == 0 && end[10] == 0 && end[11] == 0;
  return end[0] == 'P' && end[1] == 'K' && end[2] == 5 && end[3] == 6 && no_entries &&
         static_cast<off_t>(kEnd + comment) == st.st_size;
}

class Extractor {
 public:
  Extractor(const fs::path& archive, const fs::path& target, const ExtractOptions& options)
      : archive_(archive), target_(target), options_(options) {}

  Status run() {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check below then turns
    // away. The descriptor is declared before the reader, so it is closed after the reader is
    // freed.
    Fd file(::open(archive_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.valid())
      return fail(fmt::format("Открытие архива {}: {}", archive_.string(), os_error(errno)));
    if (::fstat(file.get(), &st) != 0) {
      return fail(fmt::format("Открытие архива {}: {}", archive_.string(), os_error(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
      return fail(fmt::format("Открытие архива {}: {}", archive_.string(), "не обычный файл"));
    }

    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return fail(fmt::format("Чтение zip {}: {}", archive_.string(), "нет памяти"));
    // The reader that works from the central directory, as ZIP readers
    // must: a streaming one would take a cut archive for a whole one.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_fd(a.get(), file.get(), 64 * 1024) != ARCHIVE_OK) {
      // It does not recognise an archive without entries, which is only
      // its end record.
      if (empty_archive(file.get(), st)) return {};
      return fail(fmt::format("Чтение zip {}: {}", archive_.string(), archive_text(a.get())));
    }

    for (std::size_t index = 0;; ++index) {
      archive_entry* entry = nullptr;
      int rc = archive_read_next_header(a.get(), &entry);
      if (rc == ARCHIVE_EOF) break;
      // A warning still comes with a usable header, so the entry is unpacked.
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
        if (index == 0) {
          return fail(fmt::format("Чтение zip {}: {}", archive_.string(), archive_text(a.get())));
        }
        return fail(fmt::format("Запись #{}: {}", index, archive_text(a.get())));
      }
      // A skipped entry returns success without reading its body; the next header call moves past
      // the data.
      if (auto st = extract_entry(a.get(), entry); !st) return st;
    }
    return {};
  }

 private:
  Status extract_entry(archive* a, archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const auto safe = safe_entry_name(name);
    if (!safe) {
      log::warn(kLog, "[Sync] Небезопасная запись в архиве {} пропущена: {}", archive_.string(),
                shown(name));
      return {};
    }
    const fs::path out = target_ / *safe;
    // The clean name cannot climb, but the rule is cheap to keep.
    auto [t, o] = std::mismatch(target_.begin(), target_.end(), out.begin(), out.end());
    if (t != target_.end()) {
      log::warn(kLog, "[Sync] Запись выходит за пределы каталога назначения, пропущена: {}",
                shown(name));
      return {};
    }

    // Taken from the raw name, since the cleaned one has lost its trailing slash.
    const bool folder =
        name.ends_with('/') || name.ends_with('\\') || archive_entry_filetype(entry) == AE_IFDIR;
    // The mask drops the set-user, set-group and sticky bits that an archive may carry.
    const mode_t own = archive_entry_perm(entry) & 0777;
    const std::vector<std::string> parts = split(*safe);

    if (auto st = open_target(); !st) return st;
    // The folders on the way, each opened without following a link.
    Fd dir(::dup(target_fd_.get()));
    // For the file "a/b/c.txt" the walk covers "a" and "b" and leaves the leaf; for the folder
    // "a/b/" it covers both parts.
    const std::size_t folders = folder ? parts.size() : parts.size() - 1;
    for (std::size_t i = 0; i < folders; ++i) {
      // A folder entry's own bits, when they apply, go to a folder it creates.
      const bool own_folder = folder && i + 1 == folders && options_.apply_modes;
      int err = 0;
      // The mode counts only when the folder is created, and the umask narrows it; a folder
      // already there keeps its bits.
      Fd next(open_folder(dir.get(), parts[i], own_folder ? own : 0777, err));
      if (!next.valid()) {
        const fs::path shown_path = folder ? out : out.parent_path();
        return fail(fmt::format("mkdir {}: {}", shown_path.string(), os_error(err)));
      }
      dir = std::move(next);
    }
    if (folder) return {};

    // A fresh file in place of whatever stood there: a planted link, hard
    // link or FIFO is replaced, never written through.
    const std::string& leaf = parts.back();
    // With no flags this does not remove a directory, so a file entry whose name is taken by a
    // folder fails. When two entries share a name, the later one replaces the earlier.
    if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
      return fail(fmt::format("Создание {}: {}", out.string(), os_error(errno)));
    }
    const mode_t mode = options_.apply_modes ? own : 0666;
    // O_EXCL makes the open fail if something reappears under the name after the unlink. A
    // read-only mode such as 0444 does not hinder the writing, as it applies to later opens.
    Fd fd(::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode));
    if (!fd.valid()) return fail(fmt::format("Создание {}: {}", out.string(), os_error(errno)));
    return copy(a, entry, fd, out);
  }

  // Creates the target folder on the first entry that needs it.
  Status open_target() {
    // Called for each accepted entry but does its work once, so an archive with no usable entry
    // creates no folder.
    if (target_fd_.valid()) return {};
    if (!options_.root.empty()) {
      const fs::path rel = target_.lexically_relative(options_.root);
      // The check is lexical: with root /g, /g/mods gives "mods" and passes, while /x gives "../x"
      // and is refused. An empty result means no relative path exists, as between an absolute and
      // a relative one.
      if (rel.empty() || *rel.begin() == "..") {
        return fail(fmt::format("mkdir {}: {}", target_.string(), "путь выходит из папки игры"));
      }
      auto dir = files::open_folder_chain(options_.root, rel);
      if (!dir) return fail(fmt::format("mkdir {}: {}", target_.string(), dir.error()));
      target_fd_ = std::move(*dir);
      return {};
    }
    std::error_code ec;
    fs::create_directories(target_, ec);
    if (ec) return fail(fmt::format("mkdir {}: {}", target_.string(), os_error(ec.value())));
    target_fd_ = Fd(::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target_fd_.valid()) {
      return fail(fmt::format("mkdir {}: {}", target_.string(), os_error(errno)));
    }
    return {};
  }

  Status copy(archive* a, archive_entry* entry, const Fd& fd, const fs::path& out) {
    auto copy_error = [&](const std::string& why) {
      return fail(fmt::format("Копирование {}: {}", out.string(), why));
    };
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      // A link entry becomes a file that holds the link's target.
      const char* to = archive_entry_symlink(entry);
      if (int err = files::write_all(fd.get(), to ? to : ""); err != 0)
        return copy_error(os_error(err));
      return {};
    }
    std::string buffer;
    buffer.reserve(kWriteBuffer);
    char block[kReadBlock];
    for (;;) {
      la_ssize_t n = archive_read_data(a, block, sizeof block);
      // Warnings are negative too, so unlike in the header loop they end the extraction here. The
      // partly written file is not removed.
      if (n < 0) return copy_error(archive_text(a));
      if (n == 0) break;
      buffer.append(block, static_cast<std::size_t>(n));
      // Full 8 KiB blocks reach the 128 KiB limit after 16 reads, which go out in one write.
      if (buffer.size() >= kWriteBuffer) {
        if (int err = files::write_all(fd.get(), buffer); err != 0)
          return copy_error(os_error(err));
        buffer.clear();
      }
    }
    // Writes the remainder that did not reach the limit; for an empty file there is nothing in it.
    if (int err = files::write_all(fd.get(), buffer); err != 0) return copy_error(os_error(err));
    return {};
  }

  // The archive path and the options are held by reference, so the caller's objects must outlive
  // the extractor.
  const fs::path& archive_;
  const fs::path target_;
  const ExtractOptions& options_;
  Fd target_fd_;
};

}  // namespace

// Turns an entry name into a relative path with "/" separators, or gives nothing when it must not
// be used. "a\..\b/./c" becomes "b/c", while "../x", "/x" and "C:/x" are refused.
std::optional<std::string> safe_entry_name(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    // Backslashes are converted first so that the checks for a leading slash and for ".." see
    // Windows names as well.
    if (c == '\\') c = '/';
    if (c == '\0') return std::nullopt;
  }
  if (s.empty() || s.front() == '/') return std::nullopt;
  std::vector<std::string> kept;
  std::size_t start = 0;
  bool first = true;
  while (start <= s.size()) {
    std::size_t slash = s.find('/', start);
    if (slash == std::string::npos) slash = s.size();
    std::string part = s.substr(start, slash - start);
    start = slash + 1;
    // A drive ("C:") makes a Windows name absolute.
    if (first && part.size() >= 2 && part.back() == ':') return std::nullopt;
    first = false;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." may cancel only a part kept before it; with none left it would climb above the
      // target.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  // Names such as "." or "a/.." come down to the target itself and name no entry to create.
  if (kept.empty()) return std::nullopt;
  std::string out;
  for (const auto& part : kept) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Status extract_zip(const fs::path& archive, const fs::path& target, const ExtractOptions& options) {
  return Extractor(archive, target, options).run();
}

}  // namespace brevanto::minecraft::sync
