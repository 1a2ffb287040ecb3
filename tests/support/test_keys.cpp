/*
 * Derives Ed25519 key pairs from fixed seeds and turns them into base64 signatures and JSON
 * signature documents. TestKey picks a table row, key_seed decodes its seed, and keypair expands
 * that again on each call for public_key_b64 and sign_b64. Nothing is random, so the same key and
 * message give the same signature in every run.
 */
#include "support/test_keys.hpp"

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace brevanto::test {
namespace {

struct KeyInfo {
  std::string_view id;
  std::string_view seed_b64;
};

// The enum value is the array index, so the rows must keep the order of TestKey: ReleasePrimary is
// 2 and picks "release-2026-09".
const KeyInfo& info(TestKey key) {
  static const KeyInfo kKeys[] = {
      {"content-2026-09", "HzryUItc3JmyS4HbUVGWmXbIlzJRoCVtuFO7X0HWj5c="},
      {"content-reserve", "xiNsvz4CGcDn9k5sPuSXgBB+rKuhh1BKRCGw/V3HNmI="},
      {"release-2026-09", "a4zPVw6U2aT2sZd8B58q8bkOg7Ucl7QrnKVwNASPd4M="},
      {"release-reserve", "5wbJ0YykDosfESIFA6RnxnBHaD6CG3iFLFGTcB6/7UU="},
  };
  return kKeys[static_cast<int>(key)];
}

struct KeyPair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

KeyPair keypair(TestKey key) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  auto seed = key_seed(key);
  KeyPair kp{};
  crypto_sign_seed_keypair(kp.pk, kp.sk, seed.data());
  return kp;
}

}  // namespace

std::string_view key_id(TestKey key) {
  return info(key).id;
}

std::array<std::uint8_t, 32> key_seed(TestKey key) {
  std::array<std::uint8_t, 32> seed{};
  std::string_view b64 = info(key).seed_b64;
  std::size_t len = 0;
  // Decoding fails on text that needs more than 32 bytes; the length check also rejects a shorter
  // seed.
  if (sodium_base642bin(seed.data(), seed.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != seed.size()) {
    throw std::runtime_error("broken test seed");
  }
  return seed;
}

std::string base64(std::string_view bytes) {
  // The macro counts the terminating zero: a 64-byte signature gives 88 characters, so the buffer
  // starts at 89.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string public_key_b64(TestKey key) {
  auto kp = keypair(key);
  return base64(std::string_view(reinterpret_cast<const char*>(kp.pk), sizeof kp.pk));
}

std::string sign_b64(TestKey key, std::string_view message) {
  auto kp = keypair(key);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), kp.sk);
  return base64(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
}

std::string signature_doc(TestKey key, std::string_view body) {
  return signature_doc(key, body, key_id(key), "ed25519");
}

std::string signature_doc(TestKey key, std::string_view body, std::string_view kid,
                          std::string_view alg) {
  // Only `body` is signed. A test can therefore pair a valid signature with a foreign or absent
  // kid or alg.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (!alg.empty()) doc["alg"] = alg;
  if (!kid.empty()) doc["kid"] = kid;
  doc["sig"] = sign_b64(key, body);
  return doc.dump();
}

}  // namespace brevanto::test
