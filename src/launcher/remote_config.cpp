/*
 * Flattens a live document into one JSON object, reads that object as a record and keeps the
 * record on disk. Fetching prefers the current document and falls back to the stored copy; both
 * paths then publish the gate address and rewrite the store. The plain getter reads the disk
 * alone, so it sees whatever the last successful write left there.
 */
#include "launcher/remote_config.hpp"

#include <utility>

#include "core/log.hpp"
#include "launcher/config.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/live.hpp"

namespace brevanto::launcher::config {
namespace {
constexpr std::string_view kTarget = "Brevanto::launcher::config";
}  // namespace

nlohmann::json remote_settings_object(const live::Live& live) {
  nlohmann::json o = nlohmann::json::object();
  // Conditions are copied second, so a key present in both maps ends with the condition's value.
  for (const auto& [k, v] : live.settings) o[k] = v;
  for (const auto& [k, v] : live.conditions) o[k] = v;

  static constexpr std::pair<std::string_view, std::string_view> kLinks[] = {
      {"telegram", "link_telegram"},
      {"discord", "link_discord"},
      {"shop", "link_shop"},
      {"news", "link_news"},
  };
  for (const auto& [from, to] : kLinks) {
    if (auto it = live.links.find(std::string(from)); it != live.links.end()) {
      o[std::string(to)] = it->second;
    }
  }
  // Without a news link from any earlier step the Telegram link stands in, ahead of the record's
  // own default.
  if (!o.contains("link_news")) {
    if (auto it = live.links.find("telegram"); it != live.links.end()) o["link_news"] = it->second;
  }
  if (auto it = live.endpoints.find("gate"); it != live.endpoints.end()) {
    o["gate_base"] = it->second;
  }

  // An empty list is skipped, so a value already copied from the settings under that key survives.
  auto set_list = [&](std::string_view key, const std::vector<std::string>& list) {
    if (!list.empty()) o[std::string(key)] = list;
  };
  // One "live" list fills two members, the settings mirrors and the UI mirrors.
  const auto live_list = live.mirror_list("live");
  set_list("settings_mirrors", live_list);
  set_list("ui_mirrors", live_list);
  set_list("news_mirrors", live.mirror_list("news"));
  set_list("index_mirrors", live.mirror_list("index"));
  return o;
}

RemoteConfig remote_config_from(const live::Live& live) {
  auto r = record::from_json<RemoteConfig>(remote_settings_object(live));
  return r ? std::move(*r) : RemoteConfig{};
}

Result<RemoteConfig> read_remote_config(std::string_view text) {
  return record::read<RemoteConfig>(text);
}

Result<std::filesystem::path> get_remote_config_path(AppHandle& app) {
  return config_file(app, "remote_settings.json");
}

RemoteConfig get_remote_config(AppHandle& app) {
  auto path = get_remote_config_path(app);
  if (!path) return {};
  FileText file = read_text_file(*path);
  if (file.kind != FileText::Kind::Text) return {};
  auto r = read_remote_config(file.text);
  return r ? std::move(*r) : RemoteConfig{};
}

RemoteConfig fetch_remote_settings(AppHandle& app) {
  RemoteConfig r;
  if (auto doc = live::current(app, true)) {
    r = remote_config_from(doc->live);
  } else {
    log::warn(kTarget, "[Live] Проверенного live.json нет, работаем на сохранённых настройках");
    r = get_remote_config(app);
  }
  // Runs after either branch, so the session client also gets the address when working from the
  // cache.
  gate_base::set_gate_base(r.gate_base);
  // A failed write is ignored: the caller still receives the fresh record.
  if (auto path = get_remote_config_path(app)) (void)write_json_atomic(*path, r);
  return r;
}

nlohmann::ordered_json cmd_get_remote_config(AppHandle& app) {
  return record::to_json(get_remote_config(app));
}

nlohmann::ordered_json cmd_fetch_remote_settings(AppHandle& app) {
  return record::to_json(fetch_remote_settings(app));
}

}  // namespace brevanto::launcher::config
