/*
 * Puts a Java runtime into the game folder: picks the wanted archive, downloads it with resume and
 * a second source, checks its digest, unpacks it beside its final place and renames it in.
 * `ensure_java` drives these steps and skips them when the runtime already carries the expected
 * mark and passes `validate_jre`. The mark, a digest text in ".version_hash", is written last into
 * the staging folder, so it stands for a complete unpacking. Between attempts the state of a
 * download lives on disk, as a part file and a note of its address that belong together.
 */
#include "java/download.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/regular_file.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "core/verified_file.hpp"
#include "launcher/texts.hpp"
#include "minecraft/extract.hpp"
#include "minecraft/launch_event.hpp"
#include "utils/fetchmanifest.hpp"
#include "utils/hash.hpp"

namespace brevanto::java {
namespace {

namespace fs = std::filesystem;
namespace texts = launcher::texts;
namespace tuning = launcher::tuning;
using namespace std::chrono_literals;
using minecraft::launch_event::emit_launch;
using minecraft::launch_event::set_client_error;

constexpr std::string_view kLog = "Brevanto::java::download";
constexpr std::string_view kBadArchivePath = "Некорректный путь к архиву Java";
constexpr std::string_view kBadUnpackPath = "Некорректный путь распаковки Java";
constexpr std::string_view kDefaultDir = "jre-21";

// For names that get joined to a folder: one plain component can neither climb out nor mean the
// folder itself, and a NUL inside it would cut the path short at the system call.
bool plain_component(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// Digest checks read the whole archive: they belong on the blocking pool.
bool matches(const fs::path& file, std::string_view digest) {
  std::string expected(digest);
  auto r =
      rt::Runtime::get()
          .submit_blocking([file, expected] { return utils::hash::verify_hash(file, expected); })
          .get();
  // A check that failed counts as a mismatch, so an unreadable archive is fetched again rather
  // than reported.
  return r.ok() && *r;
}

std::optional<std::uint64_t> regular_size(const fs::path& p) {
  struct stat st {};
  // `lstat` looks at the name itself: a link gives nothing even when it leads to a regular file.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The whole text must be a number, after at most one plus sign: "+12" gives 12, while "", "-1",
// "12x" and a value past 64 bits give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The first byte of "bytes START-END/TOTAL".
std::optional<std::uint64_t> content_range_start(std::string_view v) {
  v = strings::trim_ascii_space(v);
  if (v.size() < 6 || !strings::equal_ascii_case(v.substr(0, 6), "bytes ")) return std::nullopt;
  v.remove_prefix(6);
  return parse_u64(v.substr(0, v.find('-')));
}

// The part file and the note of the address whose bytes it holds.
struct PartFile {
  fs::path path;
  fs::path source;

  explicit PartFile(const fs::path& archive)
      : path(part_path(archive)), source(part_path(archive).native() + ".source") {}

  void discard() const {
    ::unlink(path.c_str());
    ::unlink(source.c_str());
  }
  // The size to resume from for `url`: a part written from another address
  // (or by nobody we know) starts over.
  std::uint64_t offset_for(std::string_view url) const {
    auto size = regular_size(path);
    if (!size) {
      discard();  // also a link or a FIFO planted under the part's name
      return 0;
    }
    auto note = regular_file::read(source, 8192);
    // A note that is missing, unreadable or different in one byte costs the bytes already fetched,
    // but never yields a file mixed from two sources.
    if (note.kind != regular_file::Read::Kind::Bytes || note.bytes != url) {
      discard();
      return 0;
    }
    // An empty part gives 0 too, and the request then carries no range.
    return *size;
  }
};

// One attempt's outcome.
// Retry: after the pause of attempt k; RetryNow: at once; NextSource: this
// source is done with.
enum class Attempt { Done, Retry, RetryNow, NextSource };

// What one attempt borrows from `download_java`, which builds it anew for each call; everything it
// refers to outlives that call. `k` counts the attempts at one source from 0.
struct Transfer {
  const http::Client& client;
  const std::string& url;
  int dir;  // the archive's folder, open
  const PartFile& part;
  std::string_view sha256;
  const DownloadJavaOptions& options;
  int k = 0;
};

// Makes one request and sorts its outcome. The callbacks open and fill the part but only record
// what went wrong; the decision falls below, once `send` has returned and the writer is finished.
Attempt attempt(const Transfer& t, const fs::path& archive) {
  const std::uint64_t offset = t.part.offset_for(t.url);
  http::Request req;
  req.url = t.url;
  if (offset != 0) req.range = http::Range{offset, std::nullopt};

  // The part stays for the next attempt unless the outcome discards it;
  // the archive is hashed again before it is unpacked, if a crash finds it.
  verified_file::Options file_options;
  auto expected = verified_file::parse_expected(t.sha256);
  // The writer hashes as it writes, so the algorithm must be set before the first byte. A digest
  // in an unknown notation leaves the default here, and `matches` refuses the file at the end.
  if (expected) file_options.algorithm = expected->algorithm;
  file_options.cap = t.options.max_bytes;
  file_options.resumable = true;
  verified_file::Writer out(t.dir, file_options);
  bool opened = false;
  std::optional<std::uint64_t> content_length;
  // Counts the bytes of this answer alone, since that is what its declared length covers: resuming
  // at 600 of 1000, both come to 400.
  std::uint64_t written = 0;
  std::string open_error, write_error;
  bool range_mismatch = false, too_big = false;

  req.on_head = [&](long status, const http::Headers& headers) {
    // An error answer must not touch the part, so no file is opened for it; its status is judged
    // after `send`.
    if (status < 200 || status > 299) return true;
    bool append = false;
    if (status == 206) {
      auto range = verified_file::header(headers, "Content-Range");
      auto start = range ? content_range_start(*range) : std::nullopt;
      // A partial answer is of use only when it says where it starts and that is where the part
      // ends. Elsewhere its bytes would leave a gap or an overlap that only the digest would
      // reveal at the very end.
      if (!start || *start != offset) {
        range_mismatch = true;
        return false;
      }
      // A server that ignores the range answers 200 with the whole body. `append` then stays false
      // and the part is made afresh instead of growing by a second copy.
      append = offset != 0;
    }
    content_length = verified_file::declared_length(headers);
    // A body that starts from zero comes from this address alone.
    if (!append) {
      // The note is written before the part is made, because a part without a note is thrown away
      // by the next attempt. `offset_for` has already discarded a part of another address, so the
      // new note does not end up beside foreign bytes.
      if (auto st = regular_file::write_in_place(t.part.source, t.url); !st) {
        open_error = st.error();
        return false;
      }
    }
    const std::string name = t.part.path.filename().native();
    // `resume` hashes the bytes already there, so the digest checked at the end covers the whole
    // archive and not just this answer.
    if (int err = append ? out.resume(name) : out.create(name); err != 0) {
      open_error = files::os_error(err);
      return false;
    }
    opened = true;
    return true;
  };
  req.sink = [&](std::string_view chunk) {
    switch (out.put(chunk)) {
      case verified_file::Put::TooLong:
        too_big = true;
        return false;
      case verified_file::Put::Failed:
        write_error = files::os_error(out.write_error());
        return false;
      case verified_file::Put::Written:
        break;
    }
    written += chunk.size();
    return true;
  };

  auto got = t.client.send(std::move(req));
  const int finished = opened ? out.finish() : 0;
  // An error can carry a status as well: a body that broke off after a good head passes the status
  // checks below and is caught by `!got`, while 0 means that no answer came.
  const long status = got ? got->status : got.error().status;

  // The order of the checks matters. This failure and the range mismatch come from a callback that
  // stopped the transfer itself, so they are looked at before the transfer's own error could be
  // taken for a lost connection.
  if (!open_error.empty()) {
    log::error(kLog, "Ошибка создания файла Java: {}", open_error);
    return Attempt::NextSource;
  }
  if (range_mismatch) {
    log::warn(kLog, "Сервер Java продолжил загрузку не с байта {}, начинаем заново", offset);
    // With the part gone the next attempt sends no range and starts from zero. It still uses up
    // one of the three attempts.
    t.part.discard();
    return Attempt::RetryNow;
  }
  if (status == 0) {
    log::error(kLog, "Ошибка соединения Java (попытка {}): {}", t.k + 1, got.error().text);
    return Attempt::Retry;
  }
  if (status == 416 && offset != 0) {
    // A part file that is already whole (a launch that ended before the
    // rename) or longer than the archive: start it over rather than give
    // up on the source.
    log::warn(kLog, "Сервер Java не продолжил загрузку с байта {}, начинаем заново", offset);
    t.part.discard();
    return Attempt::RetryNow;
  }
  if (status < 200 || status > 299) {
    log::error(kLog, "Сервер Java вернул ошибку: {}", http::status_text(status));
    return Attempt::NextSource;
  }
  if (too_big) {
    log::error(kLog, "Архив Java больше {} байт, источник пропущен", t.options.max_bytes);
    // A resumed part counts against the same cap, so there is no point in keeping this one.
    t.part.discard();
    return Attempt::NextSource;
  }
  // The first failure is the one reported: an error of `finish` counts only when no write failed
  // before it.
  if (write_error.empty() && finished != 0) write_error = files::os_error(finished);
  // A short body is a failure even when the transfer reported none: 300 bytes of a declared 400
  // give Retry, and the part stays for the next attempt to continue. The last branch of the
  // message is reached only with a declared length, so reading it there is sound.
  if (!got || !write_error.empty() || (content_length && written < *content_length)) {
    log::error(kLog, "Ошибка чтения потока Java: {}",
               !write_error.empty() ? write_error
               : !got               ? got.error().text
                      : fmt::format("получено {} из {} байт", written, *content_length));
    return Attempt::Retry;
  }
  // More bytes cannot mend a complete body with the wrong digest, so the part is dropped and the
  // source given up.
  if (!out.matches(t.sha256)) {
    log::error(kLog, "Проверка контрольной суммы Java не прошла");
    t.part.discard();
    return Attempt::NextSource;
  }
  ::unlink(archive.c_str());
  // When the rename fails, the part and its note are both still there for the next attempt. The
  // note is removed only after the rename has succeeded, since a part left without it would have
  // to be fetched from zero.
  if (out.commit(archive.filename().native()) != 0) return Attempt::RetryNow;
  ::unlink(t.part.source.c_str());
  return Attempt::Done;
}

// A tar.gz archive through libarchive's disk writer, with its secure flags:
// no "..", no writes through links. Names are made safe first (absolute and
// climbing ones skipped), then joined to the runtime folder, so the writer
// only ever sees absolute names inside it.
Status extract_tar_gz(int fd, const fs::path& runtime_in) {
  // The disk writer's link check walks every component of the absolute
  // names we hand it: the folder's own path must hold no link, or a game
  // folder below a linked home could never get a runtime.
  std::error_code ec;
  const fs::path runtime = fs::canonical(runtime_in, ec);
  if (ec) return fail(fmt::format("Ошибка распаковки TAR: {}", ec.message()));
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Read in blocks of 1 << 20 bytes (1 MiB). libarchive does not close a descriptor opened this
  // way; it stays the caller's.
  if (archive_read_open_fd(in.get(), fd, 1 << 20) != ARCHIVE_OK) {
    return fail(fmt::format("Ошибка TAR entry: {}", archive_error_string(in.get())));
  }
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                              archive_write_free);
  // Without ARCHIVE_EXTRACT_PERM the umask still applies to the modes. libarchive's further flag
  // against absolute paths cannot be added, as it would refuse the names set below.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  auto error = [](archive* a) {
    const char* s = archive_error_string(a);
    // libarchive gives a null pointer when it has no message, and a `std::string` must not be
    // built from one.
    return std::string(s ? s : "неизвестная ошибка");
  };
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's failure codes fall with severity: warn is -20, failed -25, fatal -30. Comparing
    // with ARCHIVE_WARN therefore lets warnings pass and stops at the other two, here and after
    // each call below.
    if (rc < ARCHIVE_WARN) return fail(fmt::format("Ошибка TAR entry: {}", error(in.get())));
    const char* raw = archive_entry_pathname(entry);
    auto safe = minecraft::sync::safe_entry_name(raw ? raw : "");
    const auto type = archive_entry_filetype(entry);
    const bool kind_ok = type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
    if (!safe || !kind_ok) {
      log::warn(kLog, "Запись архива Java пропущена: {}", unicode::to_valid_utf8(raw ? raw : ""));
      // Nothing needs to be drained: reading the next header passes over the data of a skipped
      // entry.
      continue;
    }
    if (safe->empty()) continue;  // the archive's root itself
    archive_entry_set_pathname(entry, (runtime / *safe).c_str());
    // A hard link names its target by a path within the archive, so that path is checked and
    // joined like the entry's own. Left relative, it would be looked up from the process's current
    // folder.
    if (const char* link = archive_entry_hardlink(entry)) {
      auto target = minecraft::sync::safe_entry_name(link);
      if (!target || target->empty()) {
        log::warn(kLog, "Запись архива Java пропущена: {}", unicode::to_valid_utf8(raw));
        continue;
      }
      archive_entry_set_hardlink(entry, (runtime / *target).c_str());
    }
    // Drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return fail(fmt::format("Ошибка распаковки TAR: {}", error(out.get())));
    }
    // Entries of size 0, such as folders, have no data to copy. Each block of the others comes
    // with its offset `at`, which is passed on so that the gaps of a sparse file stay where they
    // were.
    if (archive_entry_size(entry) > 0) {
      const void* buf = nullptr;
      std::size_t size = 0;
      la_int64_t at = 0;
      for (;;) {
        rc = archive_read_data_block(in.get(), &buf, &size, &at);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return fail(fmt::format("Ошибка TAR entry: {}", error(in.get())));
        if (archive_write_data_block(out.get(), buf, size, at) < ARCHIVE_WARN) {
          return fail(fmt::format("Ошибка распаковки TAR: {}", error(out.get())));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return fail(fmt::format("Ошибка распаковки TAR: {}", error(out.get())));
    }
  }
  // The disk writer leaves some work, such as the times of folders, until it is closed, so the
  // unpacking has not succeeded before this call has.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) {
    return fail(fmt::format("Ошибка распаковки TAR: {}", error(out.get())));
  }
  return {};
}

}  // namespace

// A tuning of its own wins over the index, and the index over the built-in archive. File and
// digest come from the same place in each case, so they describe one archive.
RuntimeSource choose_runtime_source(const tuning::JavaTuning& t,
                                    const minecraft::sync::IndexV3* index) {
  if (t.linux) return {t.linux->file, t.linux->sha256};
  if (index && index->java && index->java->linux) {
    return {index->java->linux->file, index->java->linux->sha256};
  }
  return {fmt::format("java/{}", deployment::kJavaArchiveName),
          std::string(deployment::kJavaArchiveSha256)};
}

fs::path runtime_dir(const fs::path& game_dir, const tuning::JavaTuning& t) {
  // A configured name that is not one plain component gives way to the default. This keeps the
  // folder directly below "runtime", which matters because `ensure_java` and `extract_java` delete
  // it with everything in it.
  const std::string_view name = plain_component(t.dir_name) ? t.dir_name : kDefaultDir;
  return game_dir / "runtime" / std::string(name);
}

// Only the last extension is replaced: "jre.tar.gz" becomes "jre.tar.part". Archives that differ
// just in that ending share a part name, and the note of the address tells them apart.
fs::path part_path(const fs::path& archive) {
  fs::path p = archive;
  return p.replace_extension("part");
}

std::string provider_url() {
  return fmt::format("https://{}{}", deployment::kJavaProviderHost, deployment::kJavaProviderPath);
}

// Errors are ignored: this runs at the start of every `ensure_java`, so what cannot be removed now
// is tried again then.
void remove_legacy_java(const fs::path& game_dir) {
  std::error_code ec;
  const fs::path legacy = game_dir / "runtime" / "java";
  if (fs::is_directory(fs::status(legacy, ec))) {
    log::info(kLog, "Удаление старой Java: {}", legacy.string());
    // The test above follows a link but `remove_all` does not: a linked folder loses its link and
    // keeps its contents.
    fs::remove_all(legacy, ec);
  }
  for (auto name : {"java.zip", "java.tar.gz", "java.zip.part", "java.tar.gz.part"}) {
    const fs::path p = game_dir / name;
    if (fs::is_regular_file(fs::status(p, ec))) fs::remove(p, ec);
  }
}

// Leaves an archive with the digest `sha256` at `archive`, after at most three attempts at each of
// two sources. One that is already there and matches is taken without a request.
Status download_java(std::string_view url, const fs::path& archive, std::string_view sha256,
                     std::optional<std::string> second_url, const DownloadJavaOptions& options) {
  std::error_code ec;
  // `symlink_status` also sees a dangling link, which a plain `exists` would miss; it fails the
  // digest check and is removed.
  if (fs::exists(fs::symlink_status(archive, ec))) {
    if (matches(archive, sha256)) return {};
    fs::remove(archive, ec);
  }
  auto base = utils::fetchmanifest::build_download_client();
  if (!base) return fail(base.error());
  // Built again from the shared download client's own options, so that only the low-speed limits
  // differ.
  http::ClientOptions client_options = base->options();
  client_options.low_speed_bytes = options.low_speed_bytes;
  client_options.low_speed_time = options.low_speed_time;
  auto client = http::Client::build(std::move(client_options));
  if (!client) return fail(fmt::format("Не удалось создать download клиент: {}", client.error()));

  // A bare file name has no folder to create; `open_folder` then opens the current one.
  if (archive.has_parent_path()) {
    fs::create_directories(archive.parent_path(), ec);
    if (ec) return fail(fmt::format("Не удалось создать директорию: {}", ec.message()));
  }
  const files::Fd folder = verified_file::open_folder(archive.parent_path());
  if (!folder.valid()) {
    return fail(fmt::format("Не удалось создать директорию: {}", files::os_error(errno)));
  }
  const PartFile part(archive);
  auto pause = [&](int k) {
    // Waits 1, 2 and 4 seconds after attempts 0, 1 and 2. The caller's own `pause` takes the place
    // of the sleep when given.
    const std::chrono::milliseconds wait = std::chrono::seconds(1 << k);
    return options.pause ? options.pause(wait) : rt::sleep_for(wait);
  };
  const std::string sources[2] = {std::string(url), second_url ? *second_url : provider_url()};
  // The second source does not continue the first one's part: unless both addresses are equal, the
  // note does not match and `offset_for` starts over.
  for (int s = 0; s < 2; ++s) {
    if (s == 1) log::warn(kLog, "Используем резервный источник Java...");
    for (int k = 0; k < 3; ++k) {
      const Transfer t{*client, sources[s], folder.get(), part, sha256, options, k};
      const Attempt a = attempt(t, archive);
      if (a == Attempt::Done) return {};
      if (a == Attempt::NextSource) break;
      // A wait that was broken off returns without discarding the part, so a later call can resume
      // it.
      if (a == Attempt::Retry && !pause(k)) return fail("Загрузка Java прервана");
    }
  }
  part.discard();
  return fail("Не удалось загрузить Java даже с резервного источника");
}

// "runtime/jre-21" gives "runtime/.jre-21.unpack". The shared parent matters: the rename in
// `extract_java` cannot cross file systems.
fs::path staging_dir(const fs::path& runtime) {
  return runtime.parent_path() / ("." + runtime.filename().string() + ".unpack");
}

// With a digest, the mark must equal it apart from letter case and surrounding white space;
// without one, any text will do. An empty mark counts in neither case, nor does a link under the
// mark's name.
bool runtime_marked(const fs::path& runtime, std::optional<std::string_view> digest_text) {
  const fs::path marker = runtime / ".version_hash";
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto read = regular_file::read(marker, 4096);
  if (read.kind != regular_file::Read::Kind::Bytes) return false;
  const std::string_view got = strings::trim_space(read.bytes);
  if (!digest_text) return !got.empty();
  // Digests are hexadecimal: a source that changed only their letter case
  // still names the same archive.
  return !got.empty() && strings::equal_ascii_case(got, strings::trim_space(*digest_text));
}

namespace {

// Unpacks into `staging` and marks it; the caller moves it into place.
Status unpack_marked(const fs::path& archive, const fs::path& staging,
                     std::string_view digest_text) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail(fmt::format("Не удалось создать папку Java: {}", ec.message()));

  // O_NONBLOCK keeps the open from hanging on a FIFO under the archive's name. The type is then
  // checked on the descriptor, so it is that of the file actually opened.
  files::Fd fd(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return fail(fmt::format("Не удалось открыть архив: {}", files::os_error(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(fmt::format("Не удалось открыть архив: {}", files::os_error(EINVAL)));
  }
  // The format goes by the name's ending in any letter case; the content is not consulted.
  const std::string lowered = unicode::to_lower(archive.native());
  if (lowered.ends_with(".zip")) {
    fd.reset();
    minecraft::sync::ExtractOptions zip_options;
    zip_options.apply_modes = true;
    if (auto z = minecraft::sync::extract_zip(archive, staging, zip_options); !z) {
      return fail(fmt::format("Ошибка ZIP: {}", z.error()));
    }
  } else if (lowered.ends_with(".tar.gz")) {
    if (auto t = extract_tar_gz(fd.get(), staging); !t) return t;
  } else {
    return fail("Неподдерживаемый формат архива");
  }
  // Comes before the mark is written: an archive that unpacks without error but holds no Java must
  // not pass for a runtime later.
  if (!find_java_bin(staging)) return fail("После распаковки не найден бинарник Java");
  if (auto w = regular_file::write_in_place(staging / ".version_hash", digest_text); !w) {
    return fail(fmt::format("Не удалось сохранить маркер Java: {}", w.error()));
  }
  return {};
}

}  // namespace

// Replaces `runtime` with the archive's content. A failure while unpacking leaves the old runtime
// in place. The archive is deleted only after success, so after a failure `download_java` can
// check it and take it again without a fetch.
Status extract_java(const fs::path& archive_in, const fs::path& runtime,
                    std::string_view digest_text) {
  std::error_code ec;
  fs::path archive = fs::canonical(archive_in, ec);
  if (ec) archive = archive_in;
  // Unpacked beside its place and moved in whole, marked: a launcher killed
  // or closed half-way leaves no runtime under the runtime's name, only a
  // leftover that the next unpacking clears.
  const fs::path staging = staging_dir(runtime);
  // Everything but a definite "not found" goes to `remove_all`, a status that could not be read
  // included, so nothing is unpacked over an unknown leftover.
  if (fs::symlink_status(staging, ec).type() != fs::file_type::not_found) {
    fs::remove_all(staging, ec);
    if (ec) return fail(fmt::format("Не удалось очистить директорию Java: {}", ec.message()));
  }
  if (auto unpacked = unpack_marked(archive, staging, digest_text); !unpacked) {
    fs::remove_all(staging, ec);
    return unpacked;
  }
  // `rename` cannot replace a folder that has content, so the old runtime has to go first.
  if (fs::symlink_status(runtime, ec).type() != fs::file_type::not_found) {
    fs::remove_all(runtime, ec);
    if (ec) {
      fs::remove_all(staging, ec);
      return fail(fmt::format("Не удалось очистить директорию Java: {}", ec.message()));
    }
  }
  if (::rename(staging.c_str(), runtime.c_str()) != 0) {
    // Saved at once, as the removal below may overwrite `errno`.
    const int err = errno;
    fs::remove_all(staging, ec);
    return fail(fmt::format("Не удалось создать папку Java: {}", files::os_error(err)));
  }
  (void)files::sync_folder(runtime.parent_path());
  fs::remove(archive, ec);
  return {};
}

// Returns the path of the Java binary, installing the runtime first when needed. Each failure text
// passes through `set_client_error` before it is returned.
Result<fs::path> ensure_java(AppHandle& app, const fs::path& game_dir,
                             const minecraft::sync::IndexV3* index,
                             const JavaStepOptions& options) {
  emit_launch(app, tuning::text(texts::kLaunchJavaCheck), 15);
  remove_legacy_java(game_dir);
  const tuning::JavaTuning jt = tuning::java();
  const fs::path runtime = runtime_dir(game_dir, jt);
  const RuntimeSource source = choose_runtime_source(jt, index);

  // Which archive the runtime must come from is known with an index at
  // hand or a tuning of its own; without either, any runtime that was
  // unpacked whole (it carries its mark) is taken.
  const std::optional<std::string_view> expected =
      index || jt.linux ? std::optional<std::string_view>(source.sha256) : std::nullopt;
  const bool marked = runtime_marked(runtime, expected);
  if (!marked && fs::exists(runtime)) {
    log::warn(kLog, "Java в {} распакована не до конца или не из ожидаемого архива",
              runtime.string());
  }
  if (!marked || !validate_jre(runtime, options.validate)) {
    // The download address is built on the index's `base_url`, so without an index there is
    // nothing to repair the runtime from.
    if (!index) return fail(set_client_error(tuning::text(texts::kErrorJavaBrokenOffline)));
    log::info(kLog, "JRE отсутствует или не прошёл валидацию, чистая установка");
    emit_launch(app, tuning::text(texts::kLaunchJavaDownload), 18);
    std::error_code ec;
    // An error is ignored here because `extract_java` clears the folder again and reports what it
    // cannot remove.
    fs::remove_all(runtime, ec);

    const std::string_view file = source.file;
    const std::string_view name = file.substr(file.rfind('/') + 1);  // npos + 1 == 0
    // "java/jre.tar.gz" gives "jre.tar.gz". A path that ends in a slash gives an empty name, which
    // is refused here.
    if (!plain_component(name) || !utf8::valid(name)) {
      return fail(set_client_error(std::string(kBadArchivePath)));
    }
    const fs::path archive = game_dir / std::string(name);
    if (!utf8::valid(archive.native())) return fail(set_client_error(std::string(kBadArchivePath)));
    // Joined as they stand: no slash is put between the two.
    const std::string url = index->base_url + source.file;
    if (auto d = download_java(url, archive, source.sha256, options.second_url, options.download);
        !d) {
      const std::string& e = d.error();
      return fail(set_client_error(e.empty() ? tuning::text(texts::kErrorJavaDownload) : e));
    }

    emit_launch(app, tuning::text(texts::kLaunchJavaUnpack), 30);
    if (!utf8::valid(runtime.native())) return fail(set_client_error(std::string(kBadUnpackPath)));
    // The digest that checked the download also becomes the mark, which is what `runtime_marked`
    // compares at the next launch.
    if (auto x = extract_java(archive, runtime, source.sha256); !x) {
      return fail(
          set_client_error(tuning::text_with(texts::kErrorJavaUnpack, {{"error", x.error()}})));
    }
    // The digest shows that the archive is the expected one, not that `validate_jre` accepts what
    // it holds.
    if (!validate_jre(runtime, options.validate)) {
      return fail(set_client_error(tuning::text(texts::kErrorJavaVersion)));
    }
  }
  auto bin = find_java_bin(runtime);
  if (!bin) return fail(set_client_error(tuning::text(texts::kErrorJavaMissing)));
  return *bin;
}

// Asks what `ensure_java` asks before installing, but changes nothing on disk itself: the mark
// must name the chosen archive, and only then is the runtime validated.
bool runtime_sound(const fs::path& runtime_dir, const minecraft::sync::IndexV3& index) {
  const auto source = choose_runtime_source(tuning::java(), &index);
  return runtime_marked(runtime_dir, source.sha256) && validate_jre(runtime_dir);
}

}  // namespace brevanto::java
