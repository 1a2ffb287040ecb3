#include "support/pack_index_fixture.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/record.hpp"

namespace brevanto::test {

std::string fixture_digest(std::size_t i) {
  return digest::sha256_hex(fmt::format("file {}", i));
}

nlohmann::ordered_json index_document(std::size_t files) {
  nlohmann::ordered_json doc = {
      {"schema", 3},
      {"generated", 1767225600},
      {"minecraft_version", "1.21.1"},
      {"base_url", "https://dl.brevanto.test/pack/"},
      {"managed_dirs", {"mods"}},
      {"user_owned", {"config/mymod/"}},
  };
  nlohmann::ordered_json list = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < files; ++i) {
    list[fmt::format("mods/mod-{:05}.jar", i)] = {{"sha256", fixture_digest(i)},
                                                  {"size", 1000 + i}};
  }
  doc["files"] = std::move(list);
  doc["archives"] = {{"shaders.zip", {{"sha256", fixture_digest(files)}, {"size", 4096}}}};
  return doc;
}

minecraft::sync::SignedIndex sign_index(std::string body, TestKey key) {
  std::string signature = signature_doc(key, body);
  return {std::move(body), std::move(signature)};
}

minecraft::sync::SignedIndex sign_document(const nlohmann::ordered_json& document, TestKey key) {
  return sign_index(record::dump_compact(document), key);
}

}  // namespace brevanto::test
