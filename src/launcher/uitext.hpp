// The interface text bundle: the parts of the verified live document that
// configure the interface (revision, texts, links, endpoints, mirror lists,
// settings with the conditions laid over them), in one reply. Log lines
// carry "[UI]".
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/record.hpp"

namespace brevanto::launcher::live {
struct Live;
}

namespace brevanto::launcher::uitext {

struct UiTextBundle {
  std::uint32_t version = 0;
  std::map<std::string, std::string> strings;
  std::map<std::string, std::string> links;
  std::map<std::string, std::string> endpoints;
  std::map<std::string, std::vector<std::string>> mirrors;
  std::map<std::string, nlohmann::json> settings;
};

UiTextBundle bundle_of(const live::Live& live);

// The bundle of the current verified live document (refreshed when the held
// copy is a minute old); the empty bundle when none verifies.
UiTextBundle fetch_ui_text(AppHandle& app);

}  // namespace brevanto::launcher::uitext

namespace brevanto::record {

template <>
struct Schema<launcher::uitext::UiTextBundle> {
  using T = launcher::uitext::UiTextBundle;
  static constexpr std::string_view name = "UiTextBundle";
  static constexpr auto fields =
      std::make_tuple(optional("version", &T::version), optional("strings", &T::strings),
                      optional("links", &T::links), optional("endpoints", &T::endpoints),
                      optional("mirrors", &T::mirrors), optional("settings", &T::settings));
};

}  // namespace brevanto::record
