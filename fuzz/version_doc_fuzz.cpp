// The command line's readers of version documents, on arbitrary bytes:
// rule lists never crash and answer or fail with one of their four texts;
// placeholder substitution is one pass (a value holding a placeholder is
// never expanded); the mode words and jar names never crash.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "minecraft/launch.hpp"
#include "minecraft/net_stack.hpp"

namespace launch = brevanto::minecraft::launch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_discarded()) {
    auto check = [](const nlohmann::json& rules) {
      auto r = launch::should_include(rules, {});
      if (!r.ok() && r.error() != "rules not array" && r.error() != "rule not object" &&
          r.error() != "os rule not object" && r.error() != "features not object") {
        __builtin_trap();
      }
    };
    check(doc);
    if (doc.is_object()) {
      for (const auto& [key, value] : doc.items()) check(value);
    }
  }

  const std::map<std::string, std::string> table{{"a", std::string(text)}, {"b", "B"}};
  // The value of `a` comes back verbatim, whatever placeholders it holds.
  if (launch::substitute("${a}", table) != text) __builtin_trap();
  (void)launch::substitute(text, table);
  (void)brevanto::minecraft::net_stack::parse_ipv4_mode(text);
  (void)launch::is_native_jar_name(text, {{"g:a", "3.3.3"}});
  return 0;
}
