// The installation's own Ed25519 key and the signing of requests to the
// operator's session service and news editing.
//
// The key is made once and kept as "install_key.json" in the data folder
// (owner-only). It is replaced only when the file is missing or really
// malformed (a malformed one is moved aside as "install_key.json.corrupt");
// any other read error leaves the file alone and the run signs with a key
// kept in memory, so a passing fault never costs the installation its
// identity. The seed is never logged.
//
// `apply` adds four headers over the canonical text
//   "bv-v1" LF METHOD LF path[?query] LF time LF nonce LF sha256(body)
// where the path is the one libcurl sends for the URL.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "core/record.hpp"

namespace brevanto::utils::install_key {

inline constexpr std::string_view kFileName = "install_key.json";
inline constexpr std::string_view kScheme = "bv-v1";

inline constexpr std::string_view kKeyHeader = "X-BV-Key";
inline constexpr std::string_view kTimeHeader = "X-BV-Ts";
inline constexpr std::string_view kNonceHeader = "X-BV-Nonce";
inline constexpr std::string_view kSigHeader = "X-BV-Sig";

// The document in "install_key.json".
struct StoredKey {
  std::string seed;  // standard padded base64 of the 32-byte seed
  std::uint64_t created = 0;
};

struct SigningKey {
  std::array<std::uint8_t, 32> seed{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret{};  // libsodium's form: seed, then public key
};

// The key from a 32-byte seed.
SigningKey key_from_seed(const std::array<std::uint8_t, 32>& seed);

// One read of the key file.
struct FileRead {
  enum class Kind { Ok, Missing, Failed };
  Kind kind = Kind::Failed;
  std::string bytes;  // Ok: the whole file
  std::string error;  // Failed: why
};
using FileReader = std::function<FileRead(const std::filesystem::path&)>;

// Reads the file without blocking on planted FIFOs; a regular file only. A
// file over 64 KiB reads as Ok and empty (malformed: no key is that long).
// Sets a mode wider than 0600 back to 0600.
FileRead read_key_file(const std::filesystem::path& file);

// Where the key lives: the data folder (created when missing), or nothing
// when there is none for this run.
struct Store {
  std::optional<std::filesystem::path> folder;
  FileReader read = read_key_file;
};

// The store of this user: the per-user data directory joined with "Brevanto".
Store default_store();

enum class Origin {
  Stored,   // read from the file
  Created,  // new, and written to the file
  Unsaved,  // new, kept in memory for this run only
};

struct Loaded {
  SigningKey key;
  Origin origin = Origin::Unsaved;
};

// The installation's key: the stored one, or a new one stored when it can
// be. Nothing only when the system's random source fails.
std::optional<Loaded> load_or_create(const Store& store);

// The process-wide key, set at most once (at the first signing).
class KeyCell {
 public:
  // The key, loading it from `default_store()` the first time. Nothing
  // while no key can be made (the next call tries again).
  std::optional<SigningKey> get();

#ifdef BREVANTO_TEST_HOOKS
  void test_reset();
#endif

 private:
  std::mutex mu_;
  std::optional<SigningKey> key_;
};

extern KeyCell KEY;

// Line 3 of the canonical text for `url`: the path as libcurl normalises and
// sends it, then "?" and the query when the URL has a "?". Nothing when
// libcurl does not take the URL.
std::optional<std::string> signed_path(std::string_view url);

// The six lines joined by LF, no final LF.
std::string canonical_text(std::string_view method, std::string_view path_and_query,
                           std::uint64_t time, std::string_view nonce_hex, std::string_view body);

// URL-safe base64 without padding, and its reverse (nothing on bad input).
std::string base64url(const std::uint8_t* data, std::size_t size);
std::optional<std::string> base64url_decode(std::string_view text);

// Signs `request` (which carries `method`, `url` and `body`) and appends
// the four headers in order. Call it last, after the body and every other
// header. Never fails: an URL libcurl does not take, or no key or nonce
// for want of randomness, leaves the request unsigned.
http::Request apply(http::Request request, std::string_view method, std::string_view url,
                    std::string_view body);

// The same with the key, the time and the nonce given.
http::Request apply_with(const SigningKey& key, http::Request request, std::string_view method,
                         std::string_view url, std::string_view body, std::uint64_t time,
                         std::string_view nonce_hex);

}  // namespace brevanto::utils::install_key

template <>
struct brevanto::record::Schema<brevanto::utils::install_key::StoredKey> {
  using T = brevanto::utils::install_key::StoredKey;
  static constexpr std::string_view name = "StoredKey";
  static constexpr auto fields =
      std::make_tuple(required("seed", &T::seed), required("created", &T::created));
};
