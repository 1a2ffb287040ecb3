/*
 * Pins down which Ed25519 signatures the signing code accepts and the exact error text it gives
 * for those it refuses. verify takes a key table, a message, a key id and base64 signature text,
 * while verify_detached reads the signature from a JSON document. On success both give back the id
 * of the key that matched. The helpers decode hex and base64 and build forgeries that satisfy the
 * curve equation; lenient_verify proves that they do before the table test expects their refusal.
 * Release signatures cover a composed message instead of the asset's own bytes.
 */
#include "utils/signing.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "support/test_keys.hpp"

using namespace brevanto::utils::signing;
using brevanto::test::base64;
using brevanto::test::sign_b64;
using brevanto::test::signature_doc;
using brevanto::test::TestKey;

namespace {

// Takes two digits at a time, so "af82" becomes the two bytes 0xaf and 0x82. The bound i + 1 keeps
// the pair inside the text, and an odd last digit is dropped.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Decodes padded standard base64. A failed decode is recorded as a test failure, but the function
// still returns, so the caller goes on with whatever was decoded.
std::string unbase64(std::string_view b64) {
  // Decoded data is shorter than its base64 text, so a buffer of the text's length is big enough.
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  // With no end pointer passed, libsodium reports an error if characters are left over instead of
  // stopping quietly before them.
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                              b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // Cuts the spare zero bytes: 88 characters of signature text leave 64 bytes.
  out.resize(len);
  return out;
}

// The pointer borrows the string's storage and is good only while that string lives unchanged.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A verifier without the strict checks: OpenSSL accepts a small-order R or
// key as long as the equation holds, which shows the forged rows below are
// real forgeries and not merely broken signatures.
bool lenient_verify(const std::string& pk, std::string_view msg, const std::string& sig) {
  // The raw public key is the 32-byte encoded point itself, with no wrapper around it.
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(pk), pk.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so the digest argument stays null and the message goes in with one
  // call. If the setup fails, && skips the verification and the result is false.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, bytes(sig), sig.size(),
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// S' = S + L: the same equation, but S not reduced.
std::string with_unreduced_s(std::string sig) {
  // The bytes run from least to most significant, the order in which Ed25519 stores S, so the loop
  // below can add them index by index.
  static const unsigned char kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                       0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                       0,    0,    0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // S is the second half of the signature, hence the offset 32. The cast stops a byte of 0x80 or
    // more from being sign-extended where char is signed. A byte sum such as 0xff + 0xed = 0x1ec
    // stores 0xec and carries 1.
    unsigned v = static_cast<unsigned char>(sig[32 + i]) + kL[i] + carry;
    sig[32 + i] = static_cast<char>(v & 0xFF);
    carry = v >> 8;
  }
  // No carry is left over for a properly made signature: its S is below L, so S + L still fits in
  // 32 bytes.
  return sig;
}

// A signature whose R is the identity point, made with the secret scalar
// a: S = k·a, so S·B = R + k·A holds.
std::string small_order_r_signature(TestKey key, std::string_view msg) {
  // The seed is not the scalar: the scalar comes from the first half of the seed's SHA-512 hash,
  // as in ordinary Ed25519 signing.
  auto seed = brevanto::test::key_seed(key);
  unsigned char az[64];
  crypto_hash_sha512(az, seed.data(), seed.size());
  // Clamping as Ed25519 prescribes: the low three bits and the top bit are cleared and bit 254 is
  // set. Without it, a would not be the secret behind the public key, and the equation would fail.
  az[0] &= 248;
  az[31] &= 127;
  az[31] |= 64;
  // The reduction reads 64 bytes, so the 32-byte scalar is widened with zeros in its high half.
  // Reducing modulo L does not change a·B, because B has order L.
  unsigned char wide[64] = {};
  std::copy(az, az + 32, wide);
  unsigned char a[32];
  crypto_core_ed25519_scalar_reduce(a, wide);

  std::string pk = unbase64(brevanto::test::public_key_b64(key));
  std::string r(32, '\0');
  r[0] = 1;  // the identity point
  // k is the hash of R, the public key and the message, in exactly this order. A verifier computes
  // the same hash, so another order would give a different k and break the equation.
  crypto_hash_sha512_state st;
  unsigned char h[64];
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, bytes(r), 32);
  crypto_hash_sha512_update(&st, bytes(pk), 32);
  crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  crypto_hash_sha512_final(&st, h);
  unsigned char k[32], s[32];
  crypto_core_ed25519_scalar_reduce(k, h);
  // The product is reduced modulo L, so S is in canonical form and R is the only unusual part of
  // this signature.
  crypto_core_ed25519_scalar_mul(s, k, a);
  return r + std::string(reinterpret_cast<char*>(s), 32);
}

// With the identity as public key, (R = r·B, S = r) "verifies" any message.
struct SmallOrderKeyForgery {
  std::string pk;
  std::string sig;
};
// The identity multiplied by k stays the identity, whatever k is. The equation S·B = R + k·A
// therefore shrinks to r·B = R, and the message no longer matters, which is why none is passed in.
SmallOrderKeyForgery small_order_key_forgery() {
  unsigned char r[32], big_r[32];
  crypto_core_ed25519_scalar_random(r);
  // The unclamped call is needed: clamping would change r before the multiplication, and S = r
  // would no longer match R.
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(big_r, r), 0);
  std::string pk(32, '\0');
  pk[0] = 1;
  return {pk, std::string(reinterpret_cast<char*>(big_r), 32) +
                  std::string(reinterpret_cast<char*>(r), 32)};
}

// The values are pasted in without JSON escaping, so they must not contain quotes or backslashes.
// The kid field is left out altogether when no id is given.
std::string doc_with_sig(std::string_view sig_b64, std::string_view kid = "") {
  std::string doc = R"({"alg":"ed25519",)";
  if (!kid.empty()) doc += R"("kid":")" + std::string(kid) + "\",";
  return doc + R"("sig":")" + std::string(sig_b64) + "\"}";
}

// The Cyrillic letter takes two bytes in UTF-8, so the signed message is not plain ASCII.
const std::string kBody = R"({"revision":7,"texts":{"a":"б"}})";

}  // namespace

// Runs known seeds, keys, messages and signatures through verify, so agreement does not rest on
// the test helpers' own signing.
TEST(Signing, Rfc8032Vectors) {
  struct Vector {
    const char* seed;
    const char* pk;
    const char* msg;
    const char* sig;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
       "701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f36"
       "13d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f7"
       "60984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.pk);
    const std::string pk = unhex(v.pk), msg = unhex(v.msg), sig = unhex(v.sig);
    // The vector's key pair is the one its seed gives.
    unsigned char derived_pk[32], sk[64];
    // The temporary string from unhex lives until the end of this full expression, so the borrowed
    // pointer stays valid during the call.
    crypto_sign_seed_keypair(derived_pk, sk, bytes(unhex(v.seed)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(derived_pk), 32), pk);

    const std::string pk_b64 = base64(pk);
    // The table holds only this vector's key, so a success can come from no other entry.
    const KeyEntry table[] = {{"rfc8032", pk_b64}};
    auto ok = verify(table, msg, "", base64(sig));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, "rfc8032");
    // The signature is untouched and the message grows by one byte, so the refusal comes from the
    // signature check and not from decoding.
    auto bad = verify(table, msg + "x", "", base64(sig));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "подпись не сошлась");
  }
}

TEST(Signing, KeyAndSignatureStates) {
  const std::string good = sign_b64(TestKey::ContentPrimary, kBody);
  std::string flipped = unbase64(good);
  // Byte 10 lies in R, the first 32 bytes. The length and the base64 form stay right, so only the
  // signature check can refuse it.
  flipped[10] ^= 0x01;
  const std::string unpadded = good.substr(0, good.size() - 2);  // drops "=="
  // The last digit before "==" carries 4 unused bits; a lenient decoder
  // ignores them and hands back the same valid signature.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string loose_bits = good;
  // 64 bytes encode to 86 digits and "==", so index 85 is the last digit. 86 digits hold 516 bits
  // for 512 bits of data. In a proper encoding the four spare bits are zero, so | 1 always changes
  // the digit, as from Q (16) to R (17).
  loose_bits[85] = kAlphabet[kAlphabet.find(good[85]) | 1];

  const std::string small_r = small_order_r_signature(TestKey::ContentPrimary, kBody);
  EXPECT_TRUE(lenient_verify(unbase64(brevanto::test::public_key_b64(TestKey::ContentPrimary)),
                             kBody, small_r));
  const auto forged = small_order_key_forgery();
  EXPECT_TRUE(lenient_verify(forged.pk, kBody, forged.sig));
  const std::string forged_pk_b64 = base64(forged.pk);
  const KeyEntry small_key_table[] = {{"content-2026-09", forged_pk_b64}};

  // One call of verify_detached and its expected outcome; ok decides whether want is compared with
  // the key id or with the error text.
  struct Row {
    const char* name;
    KeyTable table;
    std::string body;
    std::string doc;
    std::string want;  // key id on success, else the message
    bool ok;
  };
  // The base64 rows also fix which complaint wins. "not*base64*at*all" has 17 characters, yet the
  // bad character is reported and not the length; its position 3 counts from zero. Dropping "=="
  // leaves 86 characters, which is no multiple of four. The rows with extra or misplaced padding
  // have 92, so they pass the length rule and fail on the padding itself.
  const Row rows[] = {
      {"valid primary", CONTENT_KEYS, kBody, signature_doc(TestKey::ContentPrimary, kBody),
       "content-2026-09", true},
      {"valid reserve", CONTENT_KEYS, kBody,
       signature_doc(TestKey::ContentReserve, kBody, "", "ed25519"), "content-reserve", true},
      {"tampered body", CONTENT_KEYS, kBody + " ", signature_doc(TestKey::ContentPrimary, kBody),
       "подпись не сошлась", false},
      {"tampered signature", CONTENT_KEYS, kBody, doc_with_sig(base64(flipped)),
       "подпись не сошлась", false},
      {"unknown key id", CONTENT_KEYS, kBody,
       signature_doc(TestKey::ContentPrimary, kBody, "content-2027-01", "ed25519"),
       "неизвестный ключ подписи «content-2027-01»", false},
      {"unknown algorithm", CONTENT_KEYS, kBody,
       signature_doc(TestKey::ContentPrimary, kBody, "", "rsa-pss"),
       "алгоритм rsa-pss не поддерживается", false},
      {"malformed base64", CONTENT_KEYS, kBody, doc_with_sig("not*base64*at*all"),
       "подпись не base64: недопустимый символ в позиции 3", false},
      {"padding missing", CONTENT_KEYS, kBody, doc_with_sig(unpadded),
       "подпись не base64: длина 86 не кратна четырём", false},
      {"padding too long", CONTENT_KEYS, kBody, doc_with_sig(good + "===="),
       "подпись не base64: неверное дополнение", false},
      {"padding in the middle", CONTENT_KEYS, kBody,
       doc_with_sig(good.substr(0, 84) + "AA==" + "AAAA"), "подпись не base64: неверное дополнение",
       false},
      {"unused bits set", CONTENT_KEYS, kBody, doc_with_sig(loose_bits),
       "подпись не base64: неверное дополнение", false},
      {"garbage after padding", CONTENT_KEYS, kBody, doc_with_sig(good + "AAAA"),
       "подпись не base64: неверное дополнение", false},
      {"non-canonical S", CONTENT_KEYS, kBody,
       doc_with_sig(base64(with_unreduced_s(unbase64(good)))), "подпись не сошлась", false},
      {"small-order R", CONTENT_KEYS, kBody, doc_with_sig(base64(small_r)), "подпись не сошлась",
       false},
      {"small-order public key", small_key_table, kBody, doc_with_sig(base64(forged.sig)),
       "подпись не сошлась", false},
      {"release key on content", CONTENT_KEYS, kBody,
       signature_doc(TestKey::ReleasePrimary, kBody, "", ""), "подпись не сошлась", false},
      {"valid release reserve", RELEASE_KEYS, kBody,
       signature_doc(TestKey::ReleaseReserve, kBody, "", ""), "release-reserve", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = verify_detached(row.table, row.body, row.doc);
    // A mismatch ends the test here, because want would otherwise be compared with the wrong side
    // of the result.
    ASSERT_EQ(r.ok(), row.ok) << (r.ok() ? *r : r.error());
    EXPECT_EQ(r.ok() ? *r : r.error(), row.want);
  }
}

TEST(Signing, KeyIdIsTrimmedButCaseSensitive) {
  const std::string sig = sign_b64(TestKey::ContentPrimary, kBody);
  auto trimmed = verify(CONTENT_KEYS, kBody, "  content-2026-09\t", sig);
  ASSERT_TRUE(trimmed) << trimmed.error();
  EXPECT_EQ(*trimmed, "content-2026-09");

  auto capital = verify(CONTENT_KEYS, kBody, " Content-2026-09 ", sig);
  ASSERT_FALSE(capital);
  // The message quotes the id with the blanks around it removed but its capital letter kept.
  EXPECT_EQ(capital.error(), "неизвестный ключ подписи «Content-2026-09»");

  // Naming the primary key tries only that entry.
  auto other =
      verify(CONTENT_KEYS, kBody, "content-2026-09", sign_b64(TestKey::ContentReserve, kBody));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "подпись не сошлась");
}

TEST(Signing, SignatureLengthIsCheckedBeforeTheKey) {
  const std::string sig = unbase64(sign_b64(TestKey::ContentPrimary, kBody));
  // 63, 65 and 0 bytes, each encoded as proper base64, so decoding succeeds and the length is the
  // first thing wrong. The key id is unknown as well, and the length error shows that it is not
  // reported first.
  for (const std::string& wrong : {sig.substr(0, 63), sig + "x", std::string()}) {
    auto r = verify(CONTENT_KEYS, kBody, "no-such-key", base64(wrong));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "подпись должна быть 64 байта");
  }
}

TEST(Signing, SignatureTextIsTrimmed) {
  // Signature text that ends in a newline, as a text file often does, must still decode.
  auto r = verify(CONTENT_KEYS, kBody, "", sign_b64(TestKey::ContentPrimary, kBody) + "\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "content-2026-09");
}

TEST(Signing, EmptyMessageVerifies) {
  // A message of zero bytes is a valid input to Ed25519 and must not be treated as a missing one.
  auto r = verify_detached(CONTENT_KEYS, "", signature_doc(TestKey::ContentReserve, ""));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "content-reserve");
}

TEST(Signing, SignatureDocumentReading) {
  const std::string sig = sign_b64(TestKey::ContentPrimary, kBody);
  // Capital E: not the accepted algorithm name.
  auto capital = verify_detached(CONTENT_KEYS, kBody, R"({"alg":"Ed25519","sig":")" + sig + "\"}");
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error(), "алгоритм Ed25519 не поддерживается");

  // No alg, unknown keys, white space around the value, the array form.
  for (const std::string& doc : {" \n{\"sig\":\"" + sig + "\",\"note\":[1,2]}\n ",
                                 "[\"\",\"content-2026-09\",\"" + sig + "\"]"}) {
    // In the array form the values are taken by position, with the key id second and the signature
    // third.
    auto r = verify_detached(CONTENT_KEYS, kBody, doc);
    ASSERT_TRUE(r) << doc << ": " << r.error();
  }

  const std::string prefix = "файл подписи не разобран: ";
  struct Bad {
    std::string doc;
    std::string reason;  // what follows the prefix
  };
  // The reasons are matched as parts of the parser's message. Column 41 in the first row is the
  // closing brace of that 41-character document, the point where sig is known to be missing.
  const Bad bad[] = {
      {R"({"alg":"ed25519","kid":"content-2026-09"})", "missing field `sig` at line 1 column 41"},
      {"{\"sig\":\"" + sig + "\",\"sig\":\"" + sig + "\"}", "duplicate field `sig`"},
      {"{\"sig\":\"" + sig + "\"} x", "expected end of input"},
      {R"({"sig":42})", "invalid type: integer `42`, expected a string"},
      {R"("ed25519")", "expected struct DetachedSignature"},
      {R"(["","",")" + sig + R"(",""])",
       "invalid length 4, expected struct DetachedSignature with 3 elements"},
      {"<html>404</html>", ""},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.doc);
    auto r = verify_detached(CONTENT_KEYS, kBody, b.doc);
    ASSERT_FALSE(r);
    // rfind with position 0 can match only at the start, so this checks that the error begins with
    // the prefix.
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    // The search starts behind the prefix, so the prefix's own words cannot satisfy it.
    EXPECT_NE(r.error().find(b.reason, prefix.size()), std::string::npos) << r.error();
  }
}

TEST(Signing, ReleaseSignatureDocument) {
  // "AA==" decodes to a single byte, yet the document is accepted: reading only extracts the
  // fields, and the signature itself is judged later by verify.
  auto doc = read_release_signature(
      R"({"alg":"ed25519","kid":"release-2026-09","file":"Brevanto-7.1.0.AppImage","sig":"AA=="})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->file, "Brevanto-7.1.0.AppImage");
  EXPECT_EQ(doc->kid, "release-2026-09");
  EXPECT_EQ(doc->sig, "AA==");

  auto missing = read_release_signature(R"({"file":"a"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `sig`"), std::string::npos) << missing.error();
  auto wrong = read_release_signature("[]");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("expected struct ReleaseSignature"), std::string::npos)
      << wrong.error();

  // The message of an asset, verified with the release keys.
  const std::string content = "#!/bin/sh\necho new\n";
  // What gets signed is this composed message, so a verifier has to build it from the same file
  // name and content before calling verify.
  const std::string msg = release_message("Brevanto-7.1.0.AppImage", content);
  auto ok = verify(RELEASE_KEYS, msg, "", sign_b64(TestKey::ReleasePrimary, msg));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "release-2026-09");
}

// The message is a fixed header, the file name and the lowercase hex SHA-256 of the content,
// joined by newlines with none at the end. For "x" and "abc" the last line is the hash of "abc".
// As the name is included, a signature made for one file does not fit the same content under
// another name.
TEST(Signing, ReleaseMessage) {
  EXPECT_EQ(release_message("x", "abc"),
            "bv-release-v1\nx\nba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(release_message("", ""),
            "bv-release-v1\n\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Signing, BrokenTableEntryOnlyFailsItsOwnAttempt) {
  const std::string reserve_pk = brevanto::test::public_key_b64(TestKey::ContentReserve);
  // The first three entries cannot give a 32-byte key: one is not base64, "AAAA" decodes to three
  // bytes and "AQ==" to one. Entry d must still get its turn.
  const KeyEntry table[] = {{"a", "not base64"}, {"b", "AAAA"}, {"c", " AQ== "}, {"d", reserve_pk}};
  auto r = verify(table, kBody, "", sign_b64(TestKey::ContentReserve, kBody));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "d");
  // The span leaves out d, the only usable key. The result is the ordinary mismatch error, with no
  // word about the broken entries.
  auto none = verify(std::span(table, 3), kBody, "", sign_b64(TestKey::ContentReserve, kBody));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "подпись не сошлась");
}
