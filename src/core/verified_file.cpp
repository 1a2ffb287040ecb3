/*
 * Writes a file inside an open folder while hashing the same bytes, so its content can be checked
 * before it takes its final name. A writer is opened by one of the create or resume calls, fed
 * with bytes, finished, compared with the expected digest, then committed or discarded. `created_`
 * records whether a file under `name_` is still the writer's to remove.
 */
#include "core/verified_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <variant>

#include "core/blake3.hpp"
#include "core/digest.hpp"
#include "core/regular_file.hpp"
#include "core/strings.hpp"

namespace brevanto::verified_file {

struct Writer::Hash {
  std::variant<digest::Hasher, blake3::Hasher> h;

  static Hash make(Algorithm a) {
    switch (a) {
      case Algorithm::Sha1:
        return Hash{digest::Hasher(digest::Algorithm::Sha1)};
      case Algorithm::Blake3:
        return Hash{blake3::Hasher()};
      case Algorithm::Sha256:
        break;
    }
    return Hash{digest::Hasher(digest::Algorithm::Sha256)};
  }
  void update(const void* p, std::size_t n) {
    std::visit([&](auto& hasher) { hasher.update(p, n); }, h);
  }
  std::string hex() {
    return std::visit([](auto& hasher) { return hasher.finalize_hex(); }, h);
  }
};

std::optional<Expected> parse_expected(std::string_view notation) {
  const std::string_view trimmed = strings::trim_space(notation);
  if (trimmed.starts_with("b3:")) {
    return Expected{Algorithm::Blake3,
                    strings::ascii_lower(strings::trim_space(trimmed.substr(3)))};
  }
  std::string lower = strings::ascii_lower(trimmed);
  // A bare digest is told by its length: 64 hex digits are the 32 bytes of SHA-256, 40 the 20
  // bytes of SHA-1. The characters are not checked here.
  if (lower.size() == 64) return Expected{Algorithm::Sha256, std::move(lower)};
  if (lower.size() == 40) return Expected{Algorithm::Sha1, std::move(lower)};
  return std::nullopt;
}

// The folder descriptor is borrowed: it must stay open as long as the writer, whose destructor may
// unlink through it.
Writer::Writer(int dir, Options options)
    : dir_(dir), options_(options), hash_(std::make_unique<Hash>(Hash::make(options.algorithm))) {}

Writer::~Writer() {
  fd_.reset();
  if (created_ && !kept_ && !options_.resumable) ::unlinkat(dir_, name_.c_str(), 0);
}

int Writer::open_at(int flags) {
  fd_ = files::Fd(::openat(dir_, name_.c_str(), flags, options_.mode));
  if (!fd_.valid()) return errno;
  created_ = true;
  return 0;
}

// Exclusive and without following a link: whatever is planted under the
// name is gone first, and nothing can take its place unnoticed.
constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

int Writer::create(std::string_view name) {
  name_ = std::string(name);
  ::unlinkat(dir_, name_.c_str(), 0);
  return open_at(kCreate);
}

// A name of this writer's own: two keys such as "x" and "x.tmp" never
// write into one file, and nothing already there is touched.
int Writer::create_unique(std::string_view destination,
                          const std::function<bool(std::string_view)>& taken) {
  regular_file::remove_dead_writers(dir_, destination);
  for (int tries = 0;; ++tries) {
    name_ = regular_file::temporary_name(destination);
    if (taken && taken(name_)) continue;
    const int err = open_at(kCreate);
    // Only a name already in use is worth another try; other errors go straight to the caller.
    if (err != EEXIST || tries >= 100) return err;
  }
}

int Writer::resume(std::string_view name) {
  name_ = std::string(name);
  // Nonblocking: a FIFO under the name cannot hold the open.
  const int err = open_at(O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (err != 0) {
    created_ = false;
    return err;
  }
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) {
    fd_.reset();
    // What was opened is not a regular file, so ownership is dropped and neither the destructor
    // nor `discard` unlinks it.
    created_ = false;
    return EINVAL;
  }
  char buf[1 << 16];
  // The digest must cover the bytes already there before new ones are appended. They count towards
  // `size_` too: with 300 bytes present and a cap of 1000, 700 remain.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_.get(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    hash_->update(buf, static_cast<std::size_t>(n));
    at += n;
    size_ += static_cast<std::uint64_t>(n);
  }
  return 0;
}

bool Writer::reserve(std::size_t n) {
  // Subtracting avoids the overflow that `size_ + n` could have. `size_` is compared first because
  // a lowered cap may lie below it, and the difference would wrap. At size 90 and cap 100, 11 more
  // bytes are refused and `size_` stays 90.
  if (options_.cap && (size_ > *options_.cap || n > *options_.cap - size_)) return false;
  size_ += n;
  return true;
}

int Writer::write(std::string_view bytes) {
  // The first write error sticks: later calls return it without touching the file. This function
  // does not count bytes; `reserve` does.
  if (int err = write_errno_.load(); err != 0) return err;
  if (int err = files::write_all(fd_.get(), bytes); err != 0) {
    write_errno_ = err;
    return err;
  }
  hash_->update(bytes.data(), bytes.size());
  return 0;
}

Put Writer::put(std::string_view bytes) {
  if (!reserve(bytes.size())) return Put::TooLong;
  return write(bytes) == 0 ? Put::Written : Put::Failed;
}

void Writer::lower_cap(std::uint64_t cap) {
  if (!options_.cap || cap < *options_.cap) options_.cap = cap;
}

int Writer::finish() {
  if (options_.use == Use::AsItStands && ::fsync(fd_.get()) != 0) return errno;
  // Taken while the descriptor is still open, since the close below gives it up.
  if (::fstat(fd_.get(), &st_) != 0) return errno;
  // A close that fails may have lost bytes the file was meant to hold.
  if (::close(fd_.release()) != 0) return errno;
  return 0;
}

const std::string& Writer::digest() {
  // The hasher is finalized once and the text kept, so all bytes must be written before the first
  // call.
  if (!digest_) digest_ = hash_->hex();
  return *digest_;
}

bool Writer::matches(std::string_view expected) {
  auto want = parse_expected(expected);
  // A digest of another algorithm can't be compared, so it counts as a mismatch.
  if (!want || want->algorithm != options_.algorithm) return false;
  return want->hex == digest();
}

int Writer::commit(std::string_view name) {
  const std::string to(name);
  if (::renameat(dir_, name_.c_str(), dir_, to.c_str()) != 0) return errno;
  // The old name no longer belongs to this writer, so the destructor must not unlink it.
  created_ = false;
  return 0;
}

void Writer::discard() {
  fd_.reset();
  // Removes a resumable file as well, which the destructor would leave for a later run.
  if (created_) ::unlinkat(dir_, name_.c_str(), 0);
  created_ = false;
}

files::Fd open_folder(const std::filesystem::path& dir) {
  return files::Fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string_view> header(const http::Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    // The first match wins, and the view points into `headers`, which must outlive it.
    if (strings::equal_ascii_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> declared_length(const http::Headers& headers) {
  auto value = header(headers, "Content-Length");
  if (!value) return std::nullopt;
  const std::string_view v = strings::trim_ascii_space(*value);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole value must be one number that fits 64 bits: "12, 12" stops at the comma and gives
  // nothing.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace brevanto::verified_file
