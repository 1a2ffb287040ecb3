// The packed page: the page's files compressed into the program at build
// time (a generated table, see tools/page_packer.cpp), and the rules by which
// a page path is answered from it: fallback to "index.html", media types, and
// for HTML documents fresh style and script nonces plus the script digests
// merged into the content security policy sent with the response.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace brevanto::page {

// Placeholders the page's documents carry in their nonce attributes.
inline constexpr std::string_view kStyleNoncePlaceholder = "__BREVANTO_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__BREVANTO_SCRIPT_NONCE__";

struct Asset {
  std::string_view key;  // "/index.html"; empty for an unused slot
  std::string_view media_type;
  const unsigned char* data = nullptr;  // one complete brotli stream
  std::size_t size = 0;
  std::size_t raw_size = 0;
};

struct DocumentDigests {
  std::string_view key;
  std::span<const std::string_view> digests;  // of the document's inline scripts
};

// The table as the build wrote it: a perfect hash over the keys, so a lookup
// is one hash and one comparison.
struct Table {
  std::span<const Asset> slots;
  std::uint64_t seed = 0;
  std::span<const std::string_view> script_digests;  // "'sha256-...'" of every script file
  std::span<const DocumentDigests> documents;
};

// FNV-1a over the key, started from the seed, then mixed. The packer uses the same
// function to find a seed without collisions.
constexpr std::uint64_t slot_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // FNV's low bits depend only on low bits; fold the high ones in.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// The table compiled into this program.
const Table& packed();

// Exact-key lookup.
const Asset* find(const Table& table, std::string_view key);

// The document digests of `key` followed by every script file's digest.
std::vector<std::string_view> digests_for(const Table& table, std::string_view key);

// The key a request path is answered with: one trailing "/" removed,
// percent-decoded, then the path, the path + ".html", the path +
// "/index.html", and at last "/index.html".
std::string resolve(const Table& table, std::string_view request_path);

// A content security policy as an ordered list of directives.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};
using Policy = std::vector<Directive>;
std::string to_text(const Policy& policy);

// Where the nonces come from; tests give their own.
using NonceSource = std::uint64_t (*)();
std::uint64_t random_nonce();

struct Response {
  std::string key;
  std::string_view media_type;
  std::string body;
  std::optional<std::string> policy;  // only for HTML documents
};

// Answers a request path from the table under `policy`.
Result<Response> serve(const Table& table, std::string_view request_path, const Policy& policy,
                       NonceSource nonce = random_nonce);

// Decompresses one asset.
Result<std::string> contents(const Asset& asset);

}  // namespace brevanto::page
