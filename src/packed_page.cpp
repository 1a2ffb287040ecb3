/*
 * Answers page paths from a table of brotli-compressed assets. A request path is resolved to a
 * table key, the key is hashed to its one possible slot, and the asset found there is decompressed
 * into the response. HTML documents then get fresh nonces written into their text, and the same
 * nonces, with the script digests, go into a copy of the caller's policy. Nothing is kept between
 * calls.
 */
#include "packed_page.hpp"

#include <sys/random.h>

#include <algorithm>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "core/url.hpp"

namespace brevanto::page {
namespace {

// Replaces every placeholder with a nonce of its own and lists the sources.
std::vector<std::string> fill_nonces(std::string& text, std::string_view placeholder,
                                     NonceSource nonce) {
  std::vector<std::string> sources;
  std::size_t at = 0;
  // Each occurrence gets its own value, and the search resumes behind it, so inserted text is not
  // scanned again. A nonce of 7 puts 7 in the text and 'nonce-7' in the sources.
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    std::string value = fmt::format("{}", nonce());
    text.replace(at, placeholder.size(), value);
    at += value.size();
    sources.push_back(fmt::format("'nonce-{}'", value));
  }
  return sources;
}

void add_sources(Policy& policy, std::string_view directive, const std::vector<std::string>& add,
                 bool with_self) {
  // Creating the directive with nothing to add would leave it with an empty source list, which
  // browsers read as allowing nothing.
  if (add.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(),
                         [&](const Directive& d) { return d.name == directive; });
  if (it == policy.end()) {
    policy.push_back({std::string(directive), {}});
    // The push may have reallocated the list, so the iterator is taken anew.
    it = std::prev(policy.end());
  }
  // Once a policy has its own script-src, browsers no longer fall back to default-src for scripts,
  // so 'self' has to be named here.
  if (with_self &&
      std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.push_back("'self'");
  }
  for (const auto& s : add) {
    if (std::find(it->sources.begin(), it->sources.end(), s) == it->sources.end()) {
      it->sources.push_back(s);
    }
  }
}

}  // namespace

const Asset* find(const Table& table, std::string_view key) {
  if (table.slots.empty()) return nullptr;
  const Asset& slot = table.slots[slot_hash(table.seed, key) % table.slots.size()];
  // An unknown key also lands on some slot, hence the comparison; the emptiness test keeps an
  // empty key from matching an unused slot.
  if (slot.key.empty() || slot.key != key) return nullptr;
  return &slot;
}

std::vector<std::string_view> digests_for(const Table& table, std::string_view key) {
  std::vector<std::string_view> out;
  for (const auto& doc : table.documents) {
    if (doc.key == key) out.insert(out.end(), doc.digests.begin(), doc.digests.end());
  }
  out.insert(out.end(), table.script_digests.begin(), table.script_digests.end());
  return out;
}

std::string resolve(const Table& table, std::string_view request_path) {
  std::string_view p = request_path;
  // "/docs/" becomes "docs", then tries "/docs", "/docs.html" and "/docs/index.html".
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = url::percent_decode(p);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) return "/index.html";
  for (const std::string& candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
    if (find(table, candidate) != nullptr) return candidate;
  }
  return "/index.html";
}

std::string to_text(const Policy& policy) {
  std::string out;
  for (const auto& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::uint64_t random_nonce() {
  std::uint64_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop goes on until the whole value is
  // filled.
  while (got < sizeof v) {
    ssize_t n = getrandom(p + got, sizeof v - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return v;
}

Result<std::string> contents(const Asset& asset) {
  std::string out(asset.raw_size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written; a stream shorter than
  // raw_size is caught by comparing the two.
  std::size_t size = out.size();
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &size,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size) {
    return fail(fmt::format("damaged packed asset {}", asset.key));
  }
  return out;
}

Result<Response> serve(const Table& table, std::string_view request_path, const Policy& policy,
                       NonceSource nonce) {
  Response r;
  r.key = resolve(table, request_path);
  const Asset* asset = find(table, r.key);
  if (asset == nullptr) return fail(fmt::format("no packed asset {}", r.key));
  auto body = contents(*asset);
  if (!body) return fail(body.error());
  r.body = std::move(*body);
  r.media_type = asset->media_type;
  // Judged by the resolved key, so an unknown path that falls back to the index page gets a policy
  // too.
  if (r.key.ends_with(".html")) {
    Policy p = policy;
    add_sources(p, "style-src", fill_nonces(r.body, kStyleNoncePlaceholder, nonce), false);
    add_sources(p, "script-src", fill_nonces(r.body, kScriptNoncePlaceholder, nonce), false);
    std::vector<std::string> digests;
    for (auto d : digests_for(table, r.key)) digests.emplace_back(d);
    add_sources(p, "script-src", digests, true);
    r.policy = to_text(p);
  }
  return r;
}

}  // namespace brevanto::page
