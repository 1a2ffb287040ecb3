/*
 * Tests how paths are mapped to packed assets and how documents are served with nonces and a
 * content security policy. The first two tests build a small table in memory with Fixture, which
 * compresses its files and searches for a hash seed without collisions. The last one uses the
 * table built into the program together with the policy from app::build. Expected policies are
 * assembled from the nonces found in the served body, so body and header are checked against each
 * other.
 */
#include "packed_page.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <fmt/format.h>

#include <regex>
#include <set>

#include "app_context.hpp"

using namespace brevanto;

namespace {

std::string brotli(std::string_view raw) {
  // Holds the capacity on the way in and the compressed length on the way out, which is why the
  // string is cut to it afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Builds a policy source of the form 'sha256-…', quotes included. 32 digest bytes become 44 base64
// characters and a terminating zero, which fit the buffer; the returned length leaves the zero
// out.
std::string sha256_source(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// A small table laid out the way the packer lays one out.
struct Fixture {
  // The slots point into these compressed strings, so the list must not change once they are
  // filled.
  std::vector<std::pair<std::string, std::string>> files;  // key, compressed
  std::vector<page::Asset> slots;
  std::vector<std::string_view> digests;
  std::vector<page::DocumentDigests> docs;
  page::Table table;

  Fixture(std::vector<std::pair<std::string, std::string>> raw,
          std::vector<std::string_view> script_digests) {
    // All files are added before any pointer is taken, since a growing vector moves its strings.
    for (auto& [k, v] : raw) files.push_back({k, brotli(v)});
    digests = std::move(script_digests);
    std::size_t n = 16;
    // Tries seeds from 0 until each file lands in a slot of its own. There is no upper bound: more
    // than 16 files could never fit and the loop would not end.
    for (std::uint64_t seed = 0;; ++seed) {
      std::set<std::size_t> used;
      bool ok = true;
      // Once two keys collide, the short circuit skips the remaining insertions for this seed.
      for (auto& f : files) ok = ok && used.insert(page::slot_hash(seed, f.first) % n).second;
      if (!ok) continue;
      slots.assign(n, {});
      for (std::size_t i = 0; i < files.size(); ++i) {
        // Must be the same hash and modulus as in the search above, otherwise two files could
        // share a slot.
        auto& s = slots[page::slot_hash(seed, files[i].first) % n];
        s.key = files[i].first;
        s.media_type = files[i].first.ends_with(".html") ? "text/html" : "text/plain";
        s.data = reinterpret_cast<const unsigned char*>(files[i].second.data());
        s.size = files[i].second.size();
        // The compressed list keeps the order of raw, so the same index finds the original length.
        s.raw_size = raw[i].second.size();
      }
      table = {slots, seed, digests, docs};
      break;
    }
  }
};

std::uint64_t counting_nonce() {
  // Shared by every call in the process, so no number repeats. Digits alone also suit the pattern
  // that collects the nonces.
  static std::uint64_t n = 0;
  return ++n;
}

}  // namespace

TEST(PackedPage, PathRules) {
  Fixture f({{"/index.html", "root"},
             {"/about.html", "about"},
             {"/docs/index.html", "docs"},
             {"/a b.txt", "space"},
             {"/images/x.png", "png"}},
            {});
  // A path is tried as it is, then with .html, then as a folder with index.html; otherwise the
  // start document answers. One trailing slash is ignored, but two are not. Percent escapes are
  // decoded, and a malformed one leads to the start document. Dot segments are not resolved:
  // /images/../images/x.png would otherwise find the picture.
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/news", "/index.html"},
      {"/news/deep/path", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"/images%2Fx.png", "/images/x.png"},
      {"/images/x.png", "/images/x.png"},
      {"/images/x.png//", "/index.html"},
      {"/%zz", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/images/../images/x.png", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(page::resolve(f.table, c.path), c.key) << c.path;
  auto r = page::serve(f.table, "/about", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "about");
  EXPECT_EQ(r->media_type, "text/html");
  // Unlike resolve, find has no fallback.
  EXPECT_FALSE(page::find(f.table, "/missing"));
}

TEST(PackedPage, DocumentsGetFreshNoncesAndTheDigests) {
  const std::string doc =
      "<style nonce=\"__BREVANTO_STYLE_NONCE__\"></style><style "
      "nonce=\"__BREVANTO_STYLE_NONCE__\"></style><script "
      "nonce=\"__BREVANTO_SCRIPT_NONCE__\"></script>";
  // The text file carries the same placeholder as the document, to show that it comes through
  // untouched.
  Fixture f({{"/index.html", doc}, {"/plain.txt", "__BREVANTO_STYLE_NONCE__"}},
            {"'sha256-AAA='", "'sha256-BBB='"});
  page::Policy policy = {{"style-src", {"'self'", "'unsafe-inline'"}},
                         {"script-src", {"'unsafe-eval'"}},
                         {"object-src", {"'none'"}}};
  auto r = page::serve(f.table, "/", policy, counting_nonce);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body.find("__BREVANTO"), std::string::npos);
  std::smatch m;
  std::regex nonce_attr(R"re(nonce="(\d+)")re");
  std::vector<std::string> nonces;
  for (auto it = std::sregex_iterator(r->body.begin(), r->body.end(), nonce_attr);
       it != std::sregex_iterator(); ++it) {
    nonces.push_back((*it)[1]);
  }
  ASSERT_EQ(nonces.size(), 3u);
  // The nonces were collected in document order: two for styles, then one for the script.
  // Configured sources stay in front, and script-src also gains 'self' and both digests, while
  // object-src is unchanged.
  EXPECT_EQ(*r->policy, fmt::format("style-src 'self' 'unsafe-inline' 'nonce-{}' 'nonce-{}'; "
                                    "script-src 'unsafe-eval' 'nonce-{}' 'self' 'sha256-AAA=' "
                                    "'sha256-BBB='; object-src 'none'",
                                    nonces[0], nonces[1], nonces[2]));
  // Only documents are rewritten and carry a policy.
  auto plain = page::serve(f.table, "/plain.txt", policy, counting_nonce);
  EXPECT_EQ(plain->body, "__BREVANTO_STYLE_NONCE__");
  EXPECT_FALSE(plain->policy.has_value());
}

TEST(PackedPage, TheBuiltPageServesItsStartDocument) {
  const page::Table& t = page::packed();
  auto ctx = app::build(t);
  ASSERT_TRUE(ctx.ok());
  // No generator is passed here, so the default one supplies the nonces. The path has no asset and
  // falls back to the start document.
  auto a = page::serve(t, "/news", ctx->policy);
  auto b = page::serve(t, "/", ctx->policy);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->key, "/index.html");
  EXPECT_NE(a->body, b->body) << "each answer has fresh nonces";
  EXPECT_NE(a->body.find("<title>Minecraft Brevanto</title>"), std::string::npos);
  EXPECT_EQ(a->body.find("__BREVANTO"), std::string::npos);

  // Two style elements, two nonces, the same numbers in the policy.
  std::regex nonce_attr(R"re(<style nonce="(\d+)")re");
  std::string style_src = "style-src 'self' 'unsafe-inline'";
  int styles = 0;
  for (auto it = std::sregex_iterator(a->body.begin(), a->body.end(), nonce_attr);
       it != std::sregex_iterator(); ++it, ++styles) {
    style_src += fmt::format(" 'nonce-{}'", (*it)[1].str());
  }
  EXPECT_EQ(styles, 2);
  // The semicolon closes the directive, so a further nonce in it would fail the search.
  EXPECT_NE(a->policy->find(style_src + ";"), std::string::npos) << *a->policy;

  // script-src carries the digest of each script file as served.
  auto splash = page::serve(t, "/splash.js", ctx->policy);
  ASSERT_TRUE(splash.ok());
  EXPECT_EQ(splash->media_type, "text/javascript");
  EXPECT_NE(a->policy->find(sha256_source(splash->body)), std::string::npos);
  std::smatch bundle;
  // The bundle's name is read from the document itself. The group leaves out the leading dot,
  // turning ./assets/… into a path that serve accepts.
  ASSERT_TRUE(std::regex_search(a->body, bundle, std::regex(R"re(src="\.(/assets/[^"]+\.js)")re")));
  auto js = page::serve(t, bundle[1].str(), ctx->policy);
  // Guards against the fallback: an unknown path would quietly yield the start document instead of
  // a script.
  EXPECT_EQ(js->key, bundle[1].str());
  EXPECT_NE(a->policy->find(sha256_source(js->body)), std::string::npos);
  EXPECT_EQ(page::digests_for(t, "/index.html").size(), 2u) << "no inline scripts";

  auto sprite = page::serve(t, "/images/decor/pumpkin.png", ctx->policy);
  ASSERT_TRUE(sprite.ok());
  EXPECT_EQ(sprite->media_type, "image/png");
  ASSERT_GE(sprite->body.size(), 24u);
  EXPECT_EQ(sprite->body.substr(1, 3), "PNG");
  // A PNG stores its width in bytes 16 to 19 and its height in 20 to 23, highest byte first, so
  // these are the low bytes of a 16 by 16 picture. The cast avoids negative values where char is
  // signed.
  EXPECT_EQ(static_cast<unsigned char>(sprite->body[19]), 16);  // width
  EXPECT_EQ(static_cast<unsigned char>(sprite->body[23]), 16);  // height
  EXPECT_EQ(page::serve(t, "/fonts/DiodrumCyrillic-Bold.ttf", ctx->policy)->media_type, "font/ttf");
}
