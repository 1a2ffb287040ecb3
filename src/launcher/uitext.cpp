/*
 * Gathers the interface parts of the live document into one bundle by copying them, so the result
 * stays valid after the document goes.
 */
#include "launcher/uitext.hpp"

#include "core/log.hpp"
#include "launcher/live.hpp"

namespace brevanto::launcher::uitext {
namespace {

constexpr std::string_view kTarget = "Brevanto::launcher::uitext";

}  // namespace

UiTextBundle bundle_of(const live::Live& live) {
  UiTextBundle b;
  b.version = live.revision;
  b.strings = live.ui;
  b.links = live.links;
  b.endpoints = live.endpoints;
  b.mirrors = live.mirrors;
  b.settings = live.settings;
  // Runs after the settings copy, so a condition replaces a setting of the same key; `insert`
  // would keep the setting.
  for (const auto& [key, value] : live.conditions) b.settings.insert_or_assign(key, value);
  return b;
}

UiTextBundle fetch_ui_text(AppHandle& app) {
  auto doc = live::current(app, true);
  if (!doc) {
    log::info(kTarget, "[UI] Проверенного live.json нет, встроенные тексты");
    return {};
  }
  return bundle_of(doc->live);
}

}  // namespace brevanto::launcher::uitext
