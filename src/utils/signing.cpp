#include "utils/signing.hpp"

#include <sodium.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

// The strict JSON object reader of the two signature documents: exact keys,
// strings only, a key given twice is an error, unknown keys skipped; the
// array form gives the members in declaration order.
template <std::size_t N>
Result<std::array<std::string, N>> read_strings(std::string_view text, const char* record,
                                                const std::array<const char*, N>& names,
                                                std::size_t required) {
  using nlohmann::json;
  std::string duplicate;
  std::vector<std::string> seen;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key && parsed.is_string()) {
      const auto& k = parsed.get_ref<const std::string&>();
      for (const auto& s : seen) {
        if (s == k && duplicate.empty()) duplicate = k;
      }
      seen.push_back(k);
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), callback);
  } catch (const json::exception& e) {
    return fail(fmt::format("{} (struct {})", e.what(), record));
  }
  if (!duplicate.empty()) {
    return fail(fmt::format("duplicate field `{}` in struct {}", duplicate, record));
  }
  std::array<std::string, N> out;
  std::array<bool, N> present{};
  auto take = [&](std::size_t i, const json& v) -> Status {
    if (!v.is_string()) {
      return fail(fmt::format("invalid type for field `{}` of struct {}: expected a string",
                              names[i], record));
    }
    out[i] = v.get<std::string>();
    present[i] = true;
    return {};
  };
  if (doc.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = doc.find(names[i]);
      if (it == doc.end()) continue;
      if (auto st = take(i, *it); !st) return fail(st.error());
    }
  } else if (doc.is_array()) {
    if (doc.size() > N) {
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", doc.size(),
                              record, N));
    }
    for (std::size_t i = 0; i < doc.size(); ++i) {
      if (auto st = take(i, doc[i]); !st) return fail(st.error());
    }
  } else {
    return fail(fmt::format("invalid type: expected struct {}", record));
  }
  if (!present[required]) {
    return fail(fmt::format("missing field `{}` in struct {}", names[required], record));
  }
  return out;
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
  auto fields = read_strings<3>(text, "DetachedSignature", {"alg", "kid", "sig"}, 2);
  if (!fields) return fail(fields.error());
  auto& f = *fields;
  return DetachedSignature{std::move(f[0]), std::move(f[1]), std::move(f[2])};
}

Result<ReleaseSignature> read_release_signature(std::string_view text) {
  auto fields = read_strings<4>(text, "ReleaseSignature", {"alg", "kid", "file", "sig"}, 3);
  if (!fields) return fail(fields.error());
  auto& f = *fields;
  return ReleaseSignature{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3])};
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
