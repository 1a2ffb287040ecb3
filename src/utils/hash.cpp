#include "utils/hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "core/blake3.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/strings.hpp"

namespace brevanto::utils::hash {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

using files::Fd;

Result<Fd> open_file(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(files::errno_text(errno));
  // Only the order of reads matters to us; let the kernel read ahead far.
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

// Feeds the whole file to `sink` in pieces of up to 256 KiB.
template <class Sink>
Status stream(const Fd& file, Sink&& sink) {
  auto buffer = std::make_unique<std::uint8_t[]>(kBufferSize);  // zero-filled
  for (;;) {
    ssize_t n = ::read(file.get(), buffer.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(files::errno_text(errno));
    }
    if (n == 0) return {};
    sink(buffer.get(), static_cast<std::size_t>(n));
  }
}

Result<bool> compare_digest(const Fd& file, digest::Algorithm algorithm,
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

  const std::string_view trimmed = strings::trim_space(expected);
  if (trimmed.starts_with("b3:")) {
    return verify_blake3(path, strings::ascii_lower(strings::trim_space(trimmed.substr(3))));
  }
  const std::string lower = strings::ascii_lower(trimmed);
  // Opened before the notation is looked at: an unreadable file is an error
  // whatever digest it was asked about.
  auto file = open_file(path);
  if (!file) return fail(file.error());
  if (lower.size() == 64) return compare_digest(*file, digest::Algorithm::Sha256, lower);
  if (lower.size() == 40) return compare_digest(*file, digest::Algorithm::Sha1, lower);
  return false;
}

}  // namespace brevanto::utils::hash
