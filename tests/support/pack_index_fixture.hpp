// Pack indexes for tests and benches: a plausible index document with as
// many files as asked, and its copy signed with a test key.
#pragma once
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "minecraft/pack_index.hpp"
#include "support/test_keys.hpp"

namespace brevanto::test {

// The digest the fixture gives file number `i` (64 lower-case hex digits).
std::string fixture_digest(std::size_t i);

// An index document: base_url on the test download host, "mods" managed,
// `files` files "mods/mod-<i>.jar" with digests and sizes, one archive.
nlohmann::ordered_json index_document(std::size_t files);

// `body` with its detached signature document made with `key`.
minecraft::sync::SignedIndex sign_index(std::string body, TestKey key = TestKey::ContentPrimary);
// The same for a document, written compact.
minecraft::sync::SignedIndex sign_document(const nlohmann::ordered_json& document,
                                           TestKey key = TestKey::ContentPrimary);

}  // namespace brevanto::test
