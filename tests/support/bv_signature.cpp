/*
 * Verifies a signed request using only what the request carries. The key and signature headers are
 * decoded and measured, the signed text is put together again from the request's parts, and
 * libsodium checks one against the other.
 */
#include "support/bv_signature.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include "core/digest.hpp"

namespace brevanto::test {
namespace {

std::optional<std::string> decode(const std::string& text) {
  if (sodium_init() < 0) return std::nullopt;
  // Decoding shrinks the text (43 characters give a 32-byte key), so a buffer of the text's length
  // is large enough.
  std::string out(text.size(), '\0');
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

}  // namespace

Result<std::string> verify_bv_signature(const Seen& r) {
  const char* names[] = {"X-BV-Key", "X-BV-Ts", "X-BV-Nonce", "X-BV-Sig"};
  for (const char* n : names) {
    if (r.count(n) != 1) return fail(fmt::format("{} x{}", n, r.count(n)));
  }
  auto key = decode(*r.header("X-BV-Key"));
  auto sig = decode(*r.header("X-BV-Sig"));
  // The verify call below takes bare pointers and reads fixed sizes, 32 and 64 bytes, so both
  // lengths must be settled first.
  if (!key || key->size() != 32) return fail("X-BV-Key is not 32 bytes of URL-safe base64");
  if (!sig || sig->size() != 64) return fail("X-BV-Sig is not 64 bytes of URL-safe base64");
  std::string path = r.path;
  if (!r.query.empty()) path += "?" + r.query;
  // Six lines with no newline after the last; one differing byte makes the check fail.
  std::string text = fmt::format("bv-v1\n{}\n{}\n{}\n{}\n{}", r.method, path, *r.header("X-BV-Ts"),
                                 *r.header("X-BV-Nonce"), digest::sha256_hex(r.body));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  reinterpret_cast<const unsigned char*>(key->data())) != 0) {
    return fail("signature does not verify");
  }
  return *r.header("X-BV-Key");
}

}  // namespace brevanto::test
