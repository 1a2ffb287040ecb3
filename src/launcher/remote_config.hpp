// The remote settings: the small flat record of operator values that the
// page and the back end need also offline (links, the news switch, the game
// server, mirror lists, the session service's address ...), rebuilt from the
// verified live document and cached as "remote_settings.json".
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/deployment.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace brevanto::launcher::live {
struct Live;
}

namespace brevanto::launcher::config {

struct RemoteConfig {
  std::string link_telegram{deployment::kLinkTelegram};
  std::string link_discord{deployment::kLinkDiscord};
  std::string link_shop{deployment::kLinkShop};
  std::string link_news{deployment::kLinkTelegram};
  bool enable_news = true;
  bool require_env_telemetry = false;  // confirm the server's guard after the game starts
  std::string server_host;
  std::uint16_t server_port = 0;
  bool lock_to_server = false;
  std::vector<std::string> ui_mirrors;
  std::string launcher_bg;
  std::string launcher_logo;
  std::string java_args;
  std::string jvm_ipv4;  // a mode text, not a switch
  std::string gate_base;
  std::vector<std::string> settings_mirrors;
  std::vector<std::string> news_mirrors;
  std::vector<std::string> index_mirrors;

  bool operator==(const RemoteConfig&) const = default;
};

// The record as the live document gives it, before it is read: its
// "settings" then "conditions" entries, overridden by its links, its "gate"
// endpoint and its non-empty mirror lists.
nlohmann::json remote_settings_object(const live::Live& live);

// The record of a live document; the defaults, every field of them, when
// the merged object does not read as a record.
RemoteConfig remote_config_from(const live::Live& live);

// The record in a text (the cache file's rules); nothing when it breaks them.
Result<RemoteConfig> read_remote_config(std::string_view text);

// "remote_settings.json" in the configuration folder (created when missing).
Result<std::filesystem::path> get_remote_config_path(AppHandle& app);

// The cached record, or the defaults; never fails, logs nothing, never
// touches the file.
RemoteConfig get_remote_config(AppHandle& app);

// Rebuilds the record from the current live document (fetched when the
// copy is a minute old), or takes the cached one when no document verifies;
// hands its `gate_base` to the session client and stores it as the cache.
RemoteConfig fetch_remote_settings(AppHandle& app);

// Command bodies: the record as JSON, members in declaration order.
nlohmann::ordered_json cmd_get_remote_config(AppHandle& app);
nlohmann::ordered_json cmd_fetch_remote_settings(AppHandle& app);

}  // namespace brevanto::launcher::config

namespace brevanto::record {

template <>
struct Schema<launcher::config::RemoteConfig> {
  using T = launcher::config::RemoteConfig;
  static constexpr std::string_view name = "RemoteConfig";
  static constexpr auto fields = std::make_tuple(
      optional("link_telegram", &T::link_telegram), optional("link_discord", &T::link_discord),
      optional("link_shop", &T::link_shop), optional("link_news", &T::link_news),
      optional("enable_news", &T::enable_news),
      optional("require_env_telemetry", &T::require_env_telemetry),
      optional("server_host", &T::server_host), optional("server_port", &T::server_port),
      optional("lock_to_server", &T::lock_to_server), optional("ui_mirrors", &T::ui_mirrors),
      optional("launcher_bg", &T::launcher_bg), optional("launcher_logo", &T::launcher_logo),
      optional("java_args", &T::java_args), optional("jvm_ipv4", &T::jvm_ipv4),
      optional("gate_base", &T::gate_base), optional("settings_mirrors", &T::settings_mirrors),
      optional("news_mirrors", &T::news_mirrors), optional("index_mirrors", &T::index_mirrors));
};

}  // namespace brevanto::record
