/*
 * Tests the per-install Ed25519 signing key from three sides: how a URL and a request become the
 * signed text, how the signing headers are attached, and how the seed file is loaded, replaced or
 * left alone. The helper verifies() rebuilds the signed text from a request's own headers and
 * checks it with libsodium, so the format is read a second time, apart from the code that writes
 * it. The file tests hand load_or_create a folder in a temporary directory and compare public
 * keys, since equal ones mean the same seed. Tests that go through the shared KEY cell reset it
 * before and after use, because it holds on to a key once it has one.
 */
#include "utils/install_key.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/digest.hpp"
#include "core/files.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

namespace ik = brevanto::utils::install_key;
namespace fs = std::filesystem;
using brevanto::test::base64;
using brevanto::test::read_file;
using brevanto::test::TempDir;
using brevanto::test::TempHome;
using brevanto::test::write_file;

namespace {

std::string bytes(std::size_t n, char c) {
  return std::string(n, c);
}

// Text for a seed of 32 equal bytes. It has 44 characters and the last is padding, which is why a
// cut to 43 gives the "no padding" case below.
std::string seed_b64(char c) {
  return base64(bytes(32, c));
}

std::string public_b64(const ik::SigningKey& k) {
  return ik::base64url(k.public_key.data(), k.public_key.size());
}

// Names are compared exactly, letter case included, and the first match wins. A missing header
// gives nullopt, so callers that dereference the result rely on the header being there.
std::optional<std::string> header(const brevanto::http::Request& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto lf = text.find('\n', start);
    // When no newline is left, lf is npos and lf - start is a huge count, which substr clamps to
    // the end of the text. Empty pieces are kept, so "a\n" gives two entries.
    out.push_back(text.substr(start, lf - start));
    if (lf == std::string::npos) return out;
    start = lf + 1;
  }
}

// Checks a signed request the way the session service does: from the
// headers and the request alone.
bool verifies(const brevanto::http::Request& r, std::string_view method, std::string_view path) {
  // A missing header turns into "!", which is not in the base64url alphabet. The request then
  // fails as unsigned instead of ending in an empty optional being read.
  auto key = ik::base64url_decode(header(r, ik::kKeyHeader).value_or("!"));
  auto sig = ik::base64url_decode(header(r, ik::kSigHeader).value_or("!"));
  // libsodium reads exactly 32 key bytes and 64 signature bytes through bare pointers, so the
  // lengths have to be checked before the call. The two optionals come first in the test because
  // the sizes are read through them.
  if (!key || !sig || key->size() != 32 || sig->size() != 64) return false;
  // Method and path come from the caller, while time, nonce and body come from the request. A
  // change to one of them gives another text, and the signature no longer fits.
  std::string text = fmt::format(
      "bv-v1\n{}\n{}\n{}\n{}\n{}", method, path, header(r, ik::kTimeHeader).value_or(""),
      header(r, ik::kNonceHeader).value_or(""), brevanto::digest::sha256_hex(r.body));
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size(),
                                     reinterpret_cast<const unsigned char*>(key->data())) == 0;
}

}  // namespace

// The signature covers the path as it goes out on the wire, so the cases follow the URL parser: a
// fragment is dropped, a lone "?" stays, a missing path becomes "/", and percent escapes keep
// their spelling. In "/a/./b/../c" the "." vanishes and ".." takes "b" with it, which leaves
// "/a/c". A URL that cannot be parsed has no path to sign.
TEST(SignedPath, IsThePathLibcurlSends) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"https://gate.test/api/v1/news/editor?hwid=AB12CD34-00000000-FFFFFFFF",
       "/api/v1/news/editor?hwid=AB12CD34-00000000-FFFFFFFF"},
      {"https://gate.test/api/v1/session?", "/api/v1/session?"},
      {"https://gate.test/api/v1/session#frag", "/api/v1/session"},
      {"https://gate.test/p?a=1#frag", "/p?a=1"},
      {"https://gate.test", "/"},
      {"https://gate.test:8443/a/./b/../c", "/a/c"},
      {"https://gate.test/%7e?q=%20", "/%7e?q=%20"},
      {"not a url", std::nullopt},
      {"https://gate.test/a b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ik::signed_path(c.url), c.path) << c.url;
}

// The method is raised to capitals, and the last line has no newline after it: six lines need only
// five newlines. A trailing newline would change the signed bytes and so break verification
// elsewhere.
TEST(CanonicalText, HasSixLinesAndTheBodyDigest) {
  std::string t = ik::canonical_text("post", "/api/v1/session", 1700000000,
                                     "00112233445566778899aabbccddeeff", "");
  EXPECT_EQ(t,
            "bv-v1\nPOST\n/api/v1/session\n1700000000\n00112233445566778899aabbccddeeff\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 5);
  EXPECT_NE(t.back(), '\n');
  // Index 5 is the sixth line, the hex SHA-256 of the body.
  EXPECT_EQ(lines(ik::canonical_text("Get", "/", 0, "n", "abc"))[5],
            brevanto::digest::sha256_hex("abc"));
}

TEST(Apply, AddsFourHeadersThatVerifyFromThemselves) {
  TempHome home;
  // TempHome has to be in place before the cell loads, and the reset drops a key left by an
  // earlier test, so the key used here belongs to this home.
  ik::KEY.test_reset();
  brevanto::http::Request r;
  r.method = brevanto::http::Method::Post;
  r.url = "https://gate.test/api/v1/session";
  r.body = R"({"nick":"Steve"})";
  r.headers.push_back({"Content-Type", "application/json"});
  // The method is given once in small letters and once in capitals; both requests must verify as
  // "POST" below.
  auto a = ik::apply(r, "post", r.url, r.body);
  auto b = ik::apply(r, "POST", r.url, r.body);

  ASSERT_EQ(a.headers.size(), 5u);
  const char* order[] = {"Content-Type", "X-BV-Key", "X-BV-Ts", "X-BV-Nonce", "X-BV-Sig"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(a.headers[i].name, order[i]);
  for (const auto* req : {&a, &b}) {
    auto key = *header(*req, "X-BV-Key");
    auto sig = *header(*req, "X-BV-Sig");
    // Without padding, 32 bytes (256 bits) take 43 characters of 6 bits and 64 bytes (512 bits)
    // take 86, each rounded up.
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(sig.size(), 86u);
    for (const auto& v : {key, sig}) EXPECT_EQ(v.find_first_of("+/="), std::string::npos) << v;
    EXPECT_EQ(header(*req, "X-BV-Nonce")->size(), 32u);
    EXPECT_TRUE(verifies(*req, "POST", "/api/v1/session"));
    // The path is part of the signed text, so a signature for one address does not hold for a
    // longer one.
    EXPECT_FALSE(verifies(*req, "POST", "/api/v1/session/revoke"));
  }
  // One key for the run, a fresh nonce for every request.
  EXPECT_EQ(header(a, "X-BV-Key"), header(b, "X-BV-Key"));
  EXPECT_NE(header(a, "X-BV-Nonce"), header(b, "X-BV-Nonce"));

  // A tampered body no longer verifies.
  auto tampered = a;
  tampered.body = R"({"nick":"Alex"})";
  EXPECT_FALSE(verifies(tampered, "POST", "/api/v1/session"));

  // An address libcurl refuses leaves the request as it was.
  auto unsigned_req = ik::apply(r, "POST", "https://gate.test/a b", r.body);
  // The one header is the Content-Type that r came with. It also shows that the two earlier calls
  // returned copies and left r alone.
  EXPECT_EQ(unsigned_req.headers.size(), 1u);
  ik::KEY.test_reset();
}

TEST(Apply, SignsTheGivenTimeAndNonce) {
  auto key = ik::key_from_seed({});
  brevanto::http::Request r;
  // Time and nonce are arguments here instead of being taken fresh, so the signed text is fixed.
  // The query is signed along with the path.
  auto s = ik::apply_with(key, r, "get", "https://gate.test/api/v1/news/editor?hwid=X", "", 42,
                          "ffeeddccbbaa99887766554433221100");
  EXPECT_EQ(header(s, "X-BV-Ts"), "42");
  EXPECT_EQ(header(s, "X-BV-Nonce"), "ffeeddccbbaa99887766554433221100");
  EXPECT_TRUE(verifies(s, "GET", "/api/v1/news/editor?hwid=X"));
  // Ed25519 is deterministic: the all-zero seed's signature is fixed.
  auto again = ik::apply_with(key, r, "GET", "https://gate.test/api/v1/news/editor?hwid=X", "", 42,
                              "ffeeddccbbaa99887766554433221100");
  // One call says "get" and the other "GET", so equal signatures also show that the method is
  // raised to capitals before signing.
  EXPECT_EQ(header(s, "X-BV-Sig"), header(again, "X-BV-Sig"));
}

TEST(KeyFile, IsKeptReplacedOrLeftAloneByWhatItHolds) {
  const std::string good = seed_b64('\x07');
  // The same seed as in good, built from bytes instead of text. A file that is kept must lead to
  // this public key.
  const std::string good_public = public_b64(ik::key_from_seed([] {
    std::array<std::uint8_t, 32> s{};
    s.fill(7);
    return s;
  }()));
  enum class Expect { Kept, Replaced, Created };
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    Expect expect;
  };
  // Spaces around the seed are allowed, but the padding is not optional and created must be there
  // exactly once. Seeds of 31, 32 and 33 bytes all encode to 44 characters, so only the decoded
  // length tells them apart. In "seed with spaces" the raw string holds a JSON \n escape, which
  // becomes a newline when parsed.
  const Case cases[] = {
      {"no file", std::nullopt, Expect::Created},
      {"good", R"({"seed":")" + good + R"(","created":1700000000})", Expect::Kept},
      {"array form", R"([")" + good + R"(",5])", Expect::Kept},
      {"seed with spaces", R"({"seed":"  )" + good + R"(\n ","created":0})", Expect::Kept},
      {"extra members", R"({"v":2,"seed":")" + good + R"(","created":1,"x":[1]})", Expect::Kept},
      {"no padding", R"({"seed":")" + good.substr(0, 43) + R"(","created":1})", Expect::Replaced},
      {"31 bytes", R"({"seed":")" + base64(bytes(31, 'a')) + R"(","created":1})", Expect::Replaced},
      {"33 bytes", R"({"seed":")" + base64(bytes(33, 'a')) + R"(","created":1})", Expect::Replaced},
      {"no created", R"({"seed":")" + good + R"("})", Expect::Replaced},
      {"created twice", R"({"seed":")" + good + R"(","created":1,"created":2})", Expect::Replaced},
      {"not json", "seed=" + good, Expect::Replaced},
      {"not utf-8", "{\"seed\":\"\xff\",\"created\":1}", Expect::Replaced},
      {"empty", "", Expect::Replaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that a key or a .corrupt file from an earlier one cannot
    // satisfy the checks.
    TempDir dir;
    fs::path folder = dir / "data" / "Brevanto";
    fs::path file = folder / "install_key.json";
    // Without content the folder is not made either, so the load has to create both the folder and
    // the file.
    if (c.content) {
      fs::create_directories(folder);
      write_file(file, *c.content);
    }
    auto loaded = ik::load_or_create({folder});
    ASSERT_TRUE(loaded);
    switch (c.expect) {
      case Expect::Kept:
        EXPECT_EQ(loaded->origin, ik::Origin::Stored);
        EXPECT_EQ(public_b64(loaded->key), good_public);
        EXPECT_EQ(read_file(file), *c.content);  // nothing written
        break;
      case Expect::Replaced:
        // The old bytes survive under another name, so a file that could not be understood is set
        // aside and not lost.
        EXPECT_EQ(read_file(folder / "install_key.json.corrupt"), *c.content);
        // A replaced file must also meet the checks for a newly created one.
        [[fallthrough]];
      case Expect::Created: {
        EXPECT_EQ(loaded->origin, ik::Origin::Created);
        std::string text = read_file(file);
        EXPECT_EQ(text.rfind(R"({"seed":")", 0), 0u) << text;
        EXPECT_NE(text.back(), '\n');
        // The second load reads what the first one wrote. The origin Stored and an equal public
        // key prove that the seed on disk is the one in use.
        auto again = ik::load_or_create({folder});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->origin, ik::Origin::Stored);
        EXPECT_EQ(public_b64(again->key), public_b64(loaded->key));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(fs::exists(folder / "install_key.json.tmp"));
        break;
      }
    }
  }
}

// A key file that others may read is still a good key file: the key is kept and the load narrows
// the mode from 0644 to 0600.
TEST(KeyFile, AWiderModeIsTightened) {
  TempDir dir;
  fs::path file = dir / "install_key.json";
  write_file(file, R"({"seed":")" + seed_b64('\x01') + R"(","created":1})");
  ::chmod(file.c_str(), 0644);
  auto loaded = ik::load_or_create({dir.path()});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->origin, ik::Origin::Stored);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A failed read says nothing about what the file holds, so the file must not be handled as
// corrupt. The load still gives a key to sign with, but that key is not written anywhere.
TEST(KeyFile, AReadErrorKeepsTheFileAndSignsWithAKeyInMemory) {
  TempDir dir;
  fs::path file = dir / "install_key.json";
  const std::string stored = R"({"seed":")" + seed_b64('\x01') + R"(","created":1})";
  write_file(file, stored);
  // The second member of Store takes the place of the real reader, which lets the test produce an
  // I/O error at will.
  ik::Store store{dir.path(), [](const fs::path&) {
                    return ik::FileRead{ik::FileRead::Kind::Failed, "", "Input/output error"};
                  }};
  auto a = ik::load_or_create(store);
  auto b = ik::load_or_create(store);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->origin, ik::Origin::Unsaved);
  // Both loads failed to read, so each made its own random key.
  EXPECT_NE(public_b64(a->key), public_b64(b->key));
  EXPECT_EQ(read_file(file), stored);
  EXPECT_FALSE(fs::exists(dir / "install_key.json.corrupt"));
  EXPECT_FALSE(fs::exists(dir / "install_key.json.tmp"));

  // The real reader, with the file unreadable as for a user without the right.
  brevanto::files::testing::fail_opens_of(file, EACCES);
  auto denied = ik::load_or_create({dir.path()});
  // Switched off before the assertion, so that a failing check cannot leave the forced error on
  // for later tests.
  brevanto::files::testing::fail_opens_of({}, 0);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->origin, ik::Origin::Unsaved);
  EXPECT_EQ(read_file(file), stored);
  EXPECT_FALSE(fs::exists(dir / "install_key.json.corrupt"));

  // A FIFO planted at the name is not waited on, and not replaced.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Nobody opens the writing end, so a plain blocking open for reading would hang the test here.
  auto c = ik::load_or_create({dir.path()});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->origin, ik::Origin::Unsaved);
  EXPECT_TRUE(fs::is_fifo(file));
}

TEST(KeyFile, WithoutADataFolderEveryRunHasItsOwnKey) {
  auto a = ik::load_or_create({std::nullopt});
  auto b = ik::load_or_create({std::nullopt});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->origin, ik::Origin::Unsaved);
  // Unequal keys show that load_or_create keeps nothing between calls; holding one key for the run
  // is the job of the KEY cell.
  EXPECT_NE(public_b64(a->key), public_b64(b->key));

  // A folder that cannot be made (a file stands in its way) is the same.
  TempDir dir;
  write_file(dir / "data", "not a folder");
  auto c = ik::load_or_create({dir / "data" / "Brevanto"});
  auto d = ik::load_or_create({dir / "data" / "Brevanto"});
  ASSERT_TRUE(c && d);
  EXPECT_EQ(c->origin, ik::Origin::Unsaved);
  EXPECT_NE(public_b64(c->key), public_b64(d->key));
}

TEST(KeyFile, TheDefaultStoreIsTheDataFolder) {
  TempHome home;
  auto store = ik::default_store();
  ASSERT_TRUE(store.folder);
  EXPECT_EQ(*store.folder, home.app_data());
  // Without the reset, get() could return a key from an earlier test and write no file into this
  // home.
  ik::KEY.test_reset();
  auto key = ik::KEY.get();
  ASSERT_TRUE(key);
  EXPECT_TRUE(fs::exists(home.app_data() / "install_key.json"));
  // The cell keeps its key even when the file goes away.
  fs::remove(home.app_data() / "install_key.json");
  EXPECT_EQ(public_b64(*ik::KEY.get()), public_b64(*key));
  // Drops the key, so that a later test does not sign with one from this test's home.
  ik::KEY.test_reset();
}
