#include "minecraft/hash_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"

namespace brevanto::minecraft::sync {
namespace {

namespace fs = std::filesystem;
using files::Fd;

constexpr std::size_t kBufferSize = 256 * 1024;
// Far above the cache of any real pack (20,000 files take about 2.5 MB).
constexpr std::size_t kFileCap = std::size_t{256} << 20;

#ifdef BREVANTO_TEST_HOOKS
std::atomic<std::uint64_t> reads{0};
std::mutex hook_mu;
std::function<void()> before_read;

void count_read() {
  reads.fetch_add(1, std::memory_order_relaxed);
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mu);
    hook = before_read;
  }
  if (hook) hook();
}
#else
void count_read() {}
#endif

struct Stamp {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::uint32_t nsec = 0;
  dev_t dev = 0;
  ino_t ino = 0;

  explicit Stamp(const struct stat& st)
      : size(static_cast<std::uint64_t>(st.st_size)), dev(st.st_dev), ino(st.st_ino) {
    if (st.st_mtim.tv_sec >= 0) {
      mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
      nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    }
  }
  bool operator==(const Stamp&) const = default;

  bool matches(const HashCacheEntry& e) const {
    return e.size == size && e.mtime == mtime && (!e.mtime_nsec || *e.mtime_nsec == nsec);
  }
};

// The digest of the file at `path`; `after` receives the state of the file
// that was read, taken once the reading is done.
Result<std::string> hash_file(const fs::path& path, struct stat* after) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(files::os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(files::os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("не обычный файл");
  // Only the order of reads matters to us; let the kernel read ahead far.
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  count_read();

  digest::Sha256 hasher;
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(files::os_error(errno));
    }
    if (n == 0) break;
    hasher.update(buffer.get(), static_cast<std::size_t>(n));
  }
  if (after != nullptr && ::fstat(fd.get(), after) != 0) return fail(files::os_error(errno));
  return hasher.finalize_hex();
}

// A JSON string with the writer's standard escaping; bytes that are not
// UTF-8 (never in names read from a document) become U+FFFD.
std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The same, appended; plain printable ASCII (every path and digest of a
// real pack) needs no escaping and skips the JSON library.
void append_quoted(std::string& out, const std::string& s) {
  const bool plain = std::all_of(
      s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
  if (!plain) {
    out += quoted(s);
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

// The compact text of the cache, as the record writer gives it, written
// directly: the cache of a large pack is megabytes.
std::string cache_text(const HashCache& cache) {
  std::string out;
  out.reserve(32 + cache.entries.size() * 140);
  out += R"({"entries":{)";
  bool first = true;
  for (const auto& [rel, e] : cache.entries) {
    if (!first) out += ',';
    first = false;
    append_quoted(out, rel);
    out += R"(:{"size":)";
    out += std::to_string(e.size);
    out += R"(,"mtime":)";
    out += std::to_string(e.mtime);
    out += R"(,"sha256":)";
    append_quoted(out, e.sha256);
    if (e.mtime_nsec) {
      out += R"(,"mtime_nsec":)";
      out += std::to_string(*e.mtime_nsec);
    }
    out += '}';
  }
  out += "}}";
  return out;
}

}  // namespace

HashCache HashCache::load(const fs::path& game_dir) {
  auto file = regular_file::read(game_dir / kHashCacheFile, kFileCap);
  // The reader refuses bytes that are not UTF-8 wherever they stand.
  if (file.kind != regular_file::Read::Kind::Bytes) return {};
  auto cache = record::read<HashCache>(file.bytes);
  if (!cache) return {};
  return std::move(cache).value();
}

void HashCache::save(const fs::path& game_dir) const {
  (void)regular_file::replace(game_dir / kHashCacheFile, cache_text(*this));
}

std::optional<std::string> cached_sha256(const fs::path& game_dir, std::string_view rel,
                                         SharedHashCache& cache) {
  const fs::path path = game_dir / fs::path(rel);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const Stamp seen(st);
  const std::string key(rel);

  std::optional<std::string> known = cache.with([&](HashCache& c) -> std::optional<std::string> {
    auto it = c.entries.find(key);
    if (it == c.entries.end() || !seen.matches(it->second)) return std::nullopt;
    return it->second.sha256;
  });
  if (known) return known;

  struct stat after {};
  auto digest = hash_file(path, &after);
  if (!digest) return std::nullopt;
  // A file replaced or written while it was read: its digest belongs to no
  // state we could recognise next time.
  if (Stamp(after) != seen) return std::move(digest).value();
  cache.with([&](HashCache& c) {
    c.entries.insert_or_assign(key, HashCacheEntry{seen.size, seen.mtime, *digest, seen.nsec});
  });
  return std::move(digest).value();
}

Result<std::string> compute_sha256(const fs::path& path) {
  return hash_file(path, nullptr);
}

ArchiveMarkers load_archive_markers(const fs::path& game_dir) {
  auto file = regular_file::read(game_dir / kArchiveMarkersFile, kFileCap);
  if (file.kind != regular_file::Read::Kind::Bytes || !utf8::valid(file.bytes)) return {};
  auto markers = record::read<ArchiveMarkers>(file.bytes);
  if (!markers) return {};
  return std::move(markers).value();
}

std::string archive_markers_text(const ArchiveMarkers& markers) {
  if (markers.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [name, digest] : markers) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += quoted(name);
    out += ": ";
    out += quoted(digest);
  }
  out += "\n}";
  return out;
}

void save_archive_markers(const fs::path& game_dir, const ArchiveMarkers& markers) {
  const fs::path file = game_dir / kArchiveMarkersFile;
  const std::string text = archive_markers_text(markers);
  // A plain file of its own is written in place. Anything else there is
  // replaced by one new link: a hard link planted under the name would take
  // the write to a file outside, and a FIFO or a folder would never take it,
  // so that every run extracted every archive again.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
    (void)regular_file::write_in_place(file, text);
    return;
  }
  if (::lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::remove_all(file, ec);
  }
  (void)regular_file::replace(file, text);
}

#ifdef BREVANTO_TEST_HOOKS
namespace testing {
std::uint64_t content_reads() {
  return reads.load();
}
void set_before_read(std::function<void()> hook) {
  std::lock_guard lock(hook_mu);
  before_read = std::move(hook);
}
}  // namespace testing
#endif

}  // namespace brevanto::minecraft::sync
