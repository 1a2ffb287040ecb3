/*
 * Builds session-service addresses and signs requests with an Ed25519 key pair that is made once
 * per process and shared by all callers. `apply` reduces the address to path and query through
 * libcurl, joins them with method, time, nonce and body digest into one text, signs that text and
 * appends the results as headers.
 */
#include "launcher/editor_access.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/digest.hpp"
#include "core/strings.hpp"
#include "minecraft/gate_base.hpp"

namespace brevanto::minecraft::gate {

std::string gate_url(std::string_view path) {
  std::string base = GATE_BASE.get();
  if (base.empty()) base = fmt::format("https://{}", deployment::kGateHost);
  // Joined as they stand: the fallback base ends without a slash, so `path` has to begin with "/".
  return base + std::string(path);
}

}  // namespace brevanto::minecraft::gate

namespace brevanto::utils::install_key {
namespace {

// A key of this run; the stored installation key replaces it at the join.
struct Key {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
};

const Key* run_key() {
  // Concurrent first callers wait for one generation. If libsodium fails to start, the key stays
  // empty for the run, since `call_once` does not try again after a normal return.
  static std::once_flag once;
  static std::optional<Key> key;
  std::call_once(once, [] {
    if (sodium_init() < 0) return;
    Key k;
    crypto_sign_keypair(k.pk.data(), k.sk.data());
    key = k;
  });
  return key ? &*key : nullptr;
}

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  // Copied first because the buffer belongs to libcurl and has to go back through `curl_free`.
  std::string s(out);
  curl_free(out);
  return s;
}

// The path as libcurl sends it, then "?" and the query when there is one.
std::optional<std::string> signed_path(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    out = url_part(u, CURLUPART_PATH).value_or("/");
    if (auto q = url_part(u, CURLUPART_QUERY)) *out += "?" + *q;
  }
  curl_url_cleanup(u);
  return out;
}

std::string b64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the closing NUL, which is dropped here: a 32-byte key takes 45 bytes
  // and leaves 44 characters.
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

http::Request apply(http::Request request, std::string_view method, std::string_view url,
                    std::string_view body) {
  auto path = signed_path(url);
  const Key* key = run_key();
  if (!path || key == nullptr) return request;
  std::array<unsigned char, 16> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A clock set before 1970 gives "0", never a negative number.
  const std::string ts = std::to_string(now > 0 ? now : 0);
  const std::string nonce_hex = strings::to_hex(nonce.data(), nonce.size());
  std::string upper;
  for (char c : method) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  // Field order and line breaks are part of what is signed. The time and nonce strings are reused
  // unchanged in the headers, so a verifier can rebuild the same text; an empty body still
  // contributes its digest.
  const std::string text = fmt::format("bv-v1\n{}\n{}\n{}\n{}\n{}", upper, *path, ts, nonce_hex,
                                       digest::sha256_hex(body));
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), key->sk.data());
  request.headers.push_back({"X-BV-Key", b64(key->pk.data(), key->pk.size())});
  request.headers.push_back({"X-BV-Ts", ts});
  request.headers.push_back({"X-BV-Nonce", nonce_hex});
  request.headers.push_back({"X-BV-Sig", b64(sig.data(), sig.size())});
  return request;
}

}  // namespace brevanto::utils::install_key
