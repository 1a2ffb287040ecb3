// Detached Ed25519 signatures of the operator's documents and releases: the
// two built-in key tables, the signature documents and their strict check.
// Pure functions, no state; safe on any thread.
#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"

namespace brevanto::utils::signing {

struct KeyEntry {
  std::string_view id;
  std::string_view public_key;  // standard base64 of 32 bytes
};
using KeyTable = std::span<const KeyEntry>;

// Live document and pack index; then the self-update assets. Each holds the
// dated key in use first and a reserve key of the same role second.
extern const std::array<KeyEntry, 2> CONTENT_KEYS;
extern const std::array<KeyEntry, 2> RELEASE_KEYS;

// The signature document published beside a signed file.
struct DetachedSignature {
  std::string alg;
  std::string kid;
  std::string sig;
};

// The signature document of a release asset: also names the signed file.
struct ReleaseSignature {
  std::string alg;
  std::string kid;
  std::string file;
  std::string sig;
};

// Readers of the two documents (the strict record reader: one JSON object
// or the array of its members in order, white space around it allowed).
Result<DetachedSignature> read_detached_signature(std::string_view text);
Result<ReleaseSignature> read_release_signature(std::string_view text);

// Checks `sig_b64` over `message` with the entries of `table` that `kid`
// names (all of them when it is empty) and gives the id of the entry that
// verified, or a Russian reason.
Result<std::string> verify(KeyTable table, std::string_view message, std::string_view kid,
                           std::string_view sig_b64);

// Reads `signature_doc` as a DetachedSignature and checks it over `body`.
Result<std::string> verify_detached(KeyTable table, std::string_view body,
                                    std::string_view signature_doc);

// The text the operator signs for a release asset: tag, name and the
// SHA-256 of the content.
std::string release_message(std::string_view name, std::string_view content);

}  // namespace brevanto::utils::signing

template <>
struct brevanto::record::Schema<brevanto::utils::signing::DetachedSignature> {
  using T = brevanto::utils::signing::DetachedSignature;
  static constexpr std::string_view name = "DetachedSignature";
  static constexpr auto fields =
      std::make_tuple(optional("alg", &T::alg), optional("kid", &T::kid), required("sig", &T::sig));
};

template <>
struct brevanto::record::Schema<brevanto::utils::signing::ReleaseSignature> {
  using T = brevanto::utils::signing::ReleaseSignature;
  static constexpr std::string_view name = "ReleaseSignature";
  static constexpr auto fields =
      std::make_tuple(optional("alg", &T::alg), optional("kid", &T::kid),
                      optional("file", &T::file), required("sig", &T::sig));
};
