#include "utils/hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/blake3.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/verified_file.hpp"

namespace brevanto::utils::hash {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

// A file opened for hashing. Only a regular file is read: a FIFO or a
// device planted in the game folder would hold the open, or the reading,
// for ever. Anything else opens, as a folder always did, and fails when
// read, with the text reading a folder gives.
struct Source {
  files::Fd fd;
  std::string refused;
};

Result<Source> open_file(const std::filesystem::path& path) {
  files::Opened opened = files::open_checked(path, O_RDONLY);
  if (opened.err != 0) return fail(files::errno_text(opened.err));
  if (!opened.fd.valid()) {
    return Source{files::Fd(),
                  S_ISDIR(opened.st.st_mode) ? files::errno_text(EISDIR) : "not a regular file"};
  }
  // Only the order of reads matters to us; let the kernel read ahead far.
  ::posix_fadvise(opened.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return Source{std::move(opened.fd), {}};
}

// Feeds the whole file to `sink` in pieces of up to 256 KiB.
template <class Sink>
Status stream(const Source& file, Sink&& sink) {
  if (!file.refused.empty()) return fail(file.refused);
  auto buffer = std::make_unique<std::uint8_t[]>(kBufferSize);  // zero-filled
  for (;;) {
    ssize_t n = ::read(file.fd.get(), buffer.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(files::errno_text(errno));
    }
    if (n == 0) return {};
    sink(buffer.get(), static_cast<std::size_t>(n));
  }
}

Result<bool> compare_digest(const Source& file, digest::Algorithm algorithm,
                            const std::string& expected) {
  digest::Hasher hasher(algorithm);
  auto st = stream(file, [&](const std::uint8_t* p, std::size_t n) { hasher.update(p, n); });
  if (!st) return fail(st.error());
  return hasher.finalize_hex() == expected;
}

}  // namespace

Result<bool> verify_blake3(const std::filesystem::path& path, std::string_view expected) {
  auto file = open_file(path);
  if (!file) return fail(file.error());
  blake3::Hasher hasher;
  auto st = stream(*file, [&](const std::uint8_t* p, std::size_t n) { hasher.update(p, n); });
  if (!st) return fail(st.error());
  return hasher.finalize_hex() == expected;
}

Result<bool> verify_hash(const std::filesystem::path& path, std::string_view expected) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;

  const auto want = verified_file::parse_expected(expected);
  if (want && want->algorithm == verified_file::Algorithm::Blake3) {
    return verify_blake3(path, want->hex);
  }
  // Opened before the notation is looked at: an unreadable file is an error
  // whatever digest it was asked about.
  auto file = open_file(path);
  if (!file) return fail(file.error());
  if (!want) return false;
  return compare_digest(*file,
                        want->algorithm == verified_file::Algorithm::Sha1
                            ? digest::Algorithm::Sha1
                            : digest::Algorithm::Sha256,
                        want->hex);
}

}  // namespace brevanto::utils::hash
