// The four Ed25519 test keys whose public halves the test deployment builds
// into the program, and helpers that sign with them. Public test keys, not
// secrets.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevanto::test {

enum class TestKey { ContentPrimary, ContentReserve, ReleasePrimary, ReleaseReserve };

// The key id under which the program's key tables carry this key.
std::string_view key_id(TestKey key);
// The 32-byte seed and the standard base64 of the public key.
std::array<std::uint8_t, 32> key_seed(TestKey key);
std::string public_key_b64(TestKey key);

// Standard base64 of the Ed25519 signature of `message`.
std::string sign_b64(TestKey key, std::string_view message);

// {"alg":"ed25519","kid":"<id of key>","sig":"<b64>"} over `body`.
std::string signature_doc(TestKey key, std::string_view body);
// The same with an explicit kid and alg; an empty one leaves its member out.
std::string signature_doc(TestKey key, std::string_view body, std::string_view kid,
                          std::string_view alg);

// Standard base64 of bytes.
std::string base64(std::string_view bytes);

}  // namespace brevanto::test
