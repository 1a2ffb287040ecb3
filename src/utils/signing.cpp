#include "utils/signing.hpp"

#include <sodium.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/digest.hpp"
#include "core/strings.hpp"

namespace brevanto::utils::signing {

const std::array<KeyEntry, 2> CONTENT_KEYS = {{
    {"content-2026-09", deployment::kContentKeyPrimary},
    {"content-reserve", deployment::kContentKeyReserve},
}};

const std::array<KeyEntry, 2> RELEASE_KEYS = {{
    {"release-2026-09", deployment::kReleaseKeyPrimary},
    {"release-reserve", deployment::kReleaseKeyReserve},
}};

namespace {

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only when the
  // system's random source is missing, which verification never needs.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// Why a text is not strict standard base64, for the error message.
std::string base64_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!alphabet) return fmt::format("недопустимый символ в позиции {}", i);
  }
  if (text.size() % 4 != 0) return fmt::format("длина {} не кратна четырём", text.size());
  return "неверное дополнение";
}

// Strict standard base64: the "+/" alphabet, "=" padding required and
// exact, zero unused bits, nothing after the padding.
Result<std::vector<unsigned char>> decode_base64(std::string_view text) {
  ensure_sodium();
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                             sodium_base64_VARIANT_ORIGINAL);
  // With an end pointer libsodium stops quietly at the first byte it does
  // not take; anything left over is an error here.
  if (rc != 0 || end != text.data() + text.size()) return fail(base64_fault(text));
  out.resize(len);
  return out;
}

// A table entry's key, or nothing when its text is broken or names a point
// that no honest key can be (small order, off the curve, not canonical).
std::optional<std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>> entry_key(
    const KeyEntry& entry) {
  auto raw = decode_base64(strings::trim_space(entry.public_key));
  if (!raw || raw->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  if (crypto_core_ed25519_is_valid_point(raw->data()) != 1) return std::nullopt;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

Result<std::string> check_alg_and_verify(KeyTable table, std::string_view body,
                                         const DetachedSignature& doc) {
  if (!doc.alg.empty() && doc.alg != "ed25519") {
    return fail(fmt::format("алгоритм {} не поддерживается", doc.alg));
  }
  return verify(table, body, doc.kid, doc.sig);
}

}  // namespace

Result<DetachedSignature> read_detached_signature(std::string_view text) {
  return record::read<DetachedSignature>(text);
}

Result<ReleaseSignature> read_release_signature(std::string_view text) {
  return record::read<ReleaseSignature>(text);
}

Result<std::string> verify(KeyTable table, std::string_view message, std::string_view kid,
                           std::string_view sig_b64) {
  auto sig = decode_base64(strings::trim_space(sig_b64));
  if (!sig) return fail(fmt::format("подпись не base64: {}", sig.error()));
  if (sig->size() != crypto_sign_BYTES) return fail("подпись должна быть 64 байта");

  const std::string_view wanted = strings::trim_space(kid);
  bool tried = false;
  for (const KeyEntry& entry : table) {
    if (!wanted.empty() && wanted != entry.id) continue;
    tried = true;
    auto key = entry_key(entry);
    if (!key) continue;
    // libsodium's verify is the strict form: canonical S, R and key not of
    // small order, recomputed R equal byte for byte.
    if (crypto_sign_verify_detached(sig->data(),
                                    reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key->data()) == 0) {
      return std::string(entry.id);
    }
  }
  if (tried) return fail("подпись не сошлась");
  return fail(fmt::format("неизвестный ключ подписи «{}»", wanted));
}

Result<std::string> verify_detached(KeyTable table, std::string_view body,
                                    std::string_view signature_doc) {
  auto doc = read_detached_signature(signature_doc);
  if (!doc) return fail(fmt::format("файл подписи не разобран: {}", doc.error()));
  return check_alg_and_verify(table, body, *doc);
}

std::string release_message(std::string_view name, std::string_view content) {
  return fmt::format("bv-release-v1\n{}\n{}", name, digest::sha256_hex(content));
}

}  // namespace brevanto::utils::signing
