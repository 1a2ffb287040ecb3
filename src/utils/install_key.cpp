/*
 * Keeps one Ed25519 key per installation and signs outgoing requests with it. `apply` draws a
 * nonce, takes the key from `KEY` and hands both to `apply_with`, which signs the canonical text
 * and appends the headers. `KEY` is the shared state: under its mutex the first `get` runs
 * `load_or_create`, which reads the stored seed, or makes a new key and tries to store it. The
 * file holds the seed and a creation time; the public and secret parts are derived again on each
 * load. Helpers that encode, decode or derive keys call `ensure_sodium` first.
 */
#include "utils/install_key.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace brevanto::utils::install_key {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "Brevanto::utils::install_key";
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The function-local static runs sodium_init once, even when several threads arrive together. A
// repeated initialisation returns 1, not an error, hence the test for zero or more.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// A clock set before 1970 gives 0, since a negative count cast to unsigned would become a huge
// time.
std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

bool random_bytes(std::uint8_t* out, std::size_t n) {
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

std::string base64_std(const std::uint8_t* data, std::size_t size) {
  ensure_sodium();
  // The encoded length counts a terminating NUL: 32 bytes need 45 characters here, and 44 remain
  // after the resize below.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Strict standard base64 of exactly 32 bytes: padding exact, no stray bits.
std::optional<std::array<std::uint8_t, 32>> decode_seed(std::string_view text) {
  ensure_sodium();
  // One byte more than a seed, so a 33-byte value decodes and is refused by the length test;
  // anything longer already fails inside libsodium.
  std::array<std::uint8_t, 33> buf{};
  std::size_t len = 0;
  const char* end = nullptr;
  // Because `end` is passed, libsodium stops at the first foreign character and can still report
  // success. Comparing `end` with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(buf.data(), buf.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != 32) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 32> seed{};
  std::copy_n(buf.begin(), 32, seed.begin());
  return seed;
}

// The seed of a file's bytes, or nothing when they are not a usable key.
std::optional<std::array<std::uint8_t, 32>> seed_of(std::string_view bytes) {
  if (!utf8::valid(bytes)) return std::nullopt;
  auto doc = record::read<StoredKey>(bytes);
  if (!doc) return std::nullopt;
  // White space around the seed is tolerated; inside it, it makes the decoding fail.
  return decode_seed(strings::trim_space(doc->seed));
}

// Writes the key through an owner-only sibling temporary file renamed over
// the target. A planted link at the temporary's name is removed, never
// followed.
Status store_key(const fs::path& file, const SigningKey& key) {
  StoredKey doc{base64_std(key.seed.data(), key.seed.size()), unix_now()};
  std::string text = record::write_compact(doc);
  fs::path tmp = file;
  // Turns "install_key.json" into "install_key.json.tmp". Staying in the same folder keeps the
  // rename below on one file system, where it replaces the target in one step.
  tmp.replace_extension("json.tmp");
  // The seed now also sits in `text`, so this copy is wiped at once and `text` on both paths
  // below.
  sodium_memzero(doc.seed.data(), doc.seed.size());
  auto created = files::create_exclusive(tmp, 0600);
  if (!created) {
    sodium_memzero(text.data(), text.size());
    return fail(created.error());
  }
  files::Fd fd = std::move(*created);
  int err = files::write_all(fd.get(), text);
  sodium_memzero(text.data(), text.size());
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file. `err` keeps the first failure and skips the later steps.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  fd.reset();
  if (err == 0 && ::rename(tmp.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(files::os_error(err));
  }
  (void)files::sync_folder(file.parent_path());
  // The key is in place once renamed, so a failed folder sync does not turn the store into a
  // failure.
  return {};
}

std::optional<SigningKey> fresh_key() {
  std::array<std::uint8_t, 32> seed{};
  if (!random_bytes(seed.data(), seed.size())) return std::nullopt;
  SigningKey key = key_from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

// Nothing when the URL lacks that part. libcurl allocates the string, so it is copied and then
// released with curl_free.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

KeyCell KEY;

// The derivation is deterministic: the same seed gives the same pair, which is why storing the
// seed is enough to keep the installation's identity.
SigningKey key_from_seed(const std::array<std::uint8_t, 32>& seed) {
  ensure_sodium();
  SigningKey key;
  key.seed = seed;
  crypto_sign_seed_keypair(key.public_key.data(), key.secret.data(), seed.data());
  return key;
}

// `kind` starts as Failed, so each early return that sets just `error` reports a failure. The mode
// mask covers every bit but owner read and write: 0644 leaves 0044 and is tightened, while 0600
// and 0400 leave 0 and stay.
FileRead read_key_file(const fs::path& file) {
  FileRead r;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // ENOENT alone means there is no key yet. Any other error may hide an existing key, and
    // reporting it as Missing would let `load_or_create` write over it.
    if (errno == ENOENT) {
      r.kind = FileRead::Kind::Missing;
    } else {
      r.error = files::os_error(errno);
    }
    return r;
  }
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    // No key file is that large: it reads as malformed, to be moved aside.
    r.kind = FileRead::Kind::Ok;
    return r;
  }
  auto fd = files::open_regular(file, O_RDONLY | O_CLOEXEC);
  if (!fd) {
    r.error = fd.error();
    return r;
  }
  // Through the descriptor, so the file tightened is the one read.
  if ((st.st_mode & 07177) != 0) (void)::fchmod(fd->get(), 0600);
  std::string bytes;
  char buf[4096];
  // The test admits exactly 64 KiB, so one more read tells a file that ends there from one that
  // goes on. The buffer exceeds the cap by at most one 4096-byte piece.
  while (bytes.size() <= kMaxFileBytes) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = files::os_error(errno);
      return r;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  // One that grew past the cap while it was read is malformed all the same.
  if (bytes.size() > kMaxFileBytes) bytes.clear();
  r.kind = FileRead::Kind::Ok;
  r.bytes = std::move(bytes);
  return r;
}

Store default_store() {
  Store s;
  // Without a data directory `folder` stays empty, and `load_or_create` then makes a key that is
  // not saved.
  if (auto data = paths::data_dir()) s.folder = *data / "Brevanto";
  return s;
}

std::optional<Loaded> load_or_create(const Store& store) {
  std::optional<fs::path> file;
  if (store.folder) {
    std::error_code ec;
    // A folder that cannot be created, or a path that is no directory, leaves `file` empty:
    // nothing is read or written and the key lasts for this run.
    fs::create_directories(*store.folder, ec);
    if (!ec && fs::is_directory(*store.folder, ec)) file = *store.folder / kFileName;
  }

  // Whether a new key may be written over what is there.
  bool may_write = file.has_value();
  if (file) {
    FileRead read = store.read(*file);
    switch (read.kind) {
      case FileRead::Kind::Ok: {
        // Empty, oversized, non-UTF-8 or undecodable content all end here without a seed and take
        // the path that moves the file aside.
        auto seed = seed_of(read.bytes);
        sodium_memzero(read.bytes.data(), read.bytes.size());
        if (seed) {
          Loaded l{key_from_seed(*seed), Origin::Stored};
          sodium_memzero(seed->data(), seed->size());
          return l;
        }
        // `+=` appends without a separator, giving "install_key.json.corrupt". The rename replaces
        // an earlier file of that name.
        fs::path aside = *file;
        aside += ".corrupt";
        if (::rename(file->c_str(), aside.c_str()) != 0) {
          log::warn(kTarget, "[Install] Повреждённый файл ключа не отложен: {}",
                    files::os_error(errno));
          // The malformed file is still in place, so the new key must not be written over it.
          may_write = false;
        } else {
          log::warn(kTarget, "[Install] Файл ключа повреждён, отложен как {}", aside.string());
        }
        break;
      }
      case FileRead::Kind::Missing:
        break;
      case FileRead::Kind::Failed:
        log::warn(kTarget,
                  "[Install] Файл ключа не прочитан ({}), ключ этого запуска не сохраняется",
                  read.error);
        // The file may hold a good key that just could not be read now; writing would destroy it.
        may_write = false;
        break;
    }
  }

  auto key = fresh_key();
  if (!key) {
    log::error(kTarget, "[Install] Нет случайных данных для ключа установки");
    return std::nullopt;
  }
  // Changes to Created only after the store succeeds; a failed store is logged and the key is
  // still returned for this run.
  Origin origin = Origin::Unsaved;
  if (may_write) {
    if (auto st = store_key(*file, *key); st) {
      origin = Origin::Created;
    } else {
      log::warn(kTarget, "[Install] Ключ установки не сохранён: {}", st.error());
    }
  }
  log::info(kTarget, "[Install] Создан ключ установки");
  return Loaded{*key, origin};
}

// The lock is held through loading, so two first callers cannot create two different keys. An
// unsaved key is cached too and serves until the process ends. The caller gets a copy.
std::optional<SigningKey> KeyCell::get() {
  std::lock_guard lock(mu_);
  if (!key_) {
    if (auto l = load_or_create(default_store())) key_ = l->key;
  }
  return key_;
}

#ifdef BREVANTO_TEST_HOOKS
void KeyCell::test_reset() {
  std::lock_guard lock(mu_);
  key_.reset();
}
#endif

// Parsing with libcurl makes the signed path match the one sent: dot segments are resolved and the
// fragment is left out, so a path "/a/../b?x=1#f" gives "/b?x=1". An URL without a scheme is
// refused.
std::optional<std::string> signed_path(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::string text(url);
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    std::string path = url_part(u, CURLUPART_PATH).value_or(std::string());
    if (path.empty()) path.push_back('/');
    if (auto q = url_part(u, CURLUPART_QUERY)) {
      path.push_back('?');
      path.append(*q);
    }
    out = std::move(path);
  }
  curl_url_cleanup(u);
  return out;
}

// Method "post" and time 5 give the lines "bv-v1", "POST", the path, "5", the nonce and the body's
// hash. Any change of order or separator changes the signed bytes. An empty body is hashed like
// any other.
std::string canonical_text(std::string_view method, std::string_view path_and_query,
                           std::uint64_t time, std::string_view nonce_hex, std::string_view body) {
  std::string m(method);
  for (auto& c : m) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", kScheme, m, path_and_query, time, nonce_hex,
                     digest::sha256_hex(body));
}

std::string base64url(const std::uint8_t* data, std::size_t size) {
  ensure_sodium();
  // A 32-byte key becomes 43 characters and a 64-byte signature 86, plus the NUL dropped below.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  ensure_sodium();
  // An upper bound for the decoded size: 43 characters give room for 33 bytes, of which 32 are
  // used. The final resize cuts to the real length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The method, URL and body are signed as passed, not read from `request`, so they must equal what
// it carries.
http::Request apply_with(const SigningKey& key, http::Request request, std::string_view method,
                         std::string_view url, std::string_view body, std::uint64_t time,
                         std::string_view nonce_hex) {
  auto path = signed_path(url);
  if (!path) return request;
  std::string text = canonical_text(method, *path, time, nonce_hex, body);
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), key.secret.data());
  request.headers.push_back(
      {std::string(kKeyHeader), base64url(key.public_key.data(), key.public_key.size())});
  request.headers.push_back({std::string(kTimeHeader), std::to_string(time)});
  request.headers.push_back({std::string(kNonceHeader), std::string(nonce_hex)});
  request.headers.push_back({std::string(kSigHeader), base64url(sig.data(), sig.size())});
  return request;
}

http::Request apply(http::Request request, std::string_view method, std::string_view url,
                    std::string_view body) {
  // Tested first, so that an URL which cannot be signed neither uses randomness nor causes a key
  // to be created.
  if (!signed_path(url)) return request;
  std::array<std::uint8_t, 16> nonce{};
  if (!random_bytes(nonce.data(), nonce.size())) {
    log::warn(kTarget, "[Install] Нет случайных данных для подписи запроса");
    return request;
  }
  // The first call may read or write the key file here, while other callers of `get` wait.
  auto key = KEY.get();
  if (!key) return request;
  return apply_with(*key, std::move(request), method, url, body, unix_now(),
                    strings::to_hex(nonce.data(), nonce.size()));
}

}  // namespace brevanto::utils::install_key
