/*
 * Builds the HTTP clients for three kinds of traffic, each with its own time limits, and
 * recognises addresses on the deployment's own hosts. Each builder makes a new client per call and
 * returns a failure as a result.
 */
#include "utils/fetchmanifest.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/url.hpp"

namespace brevanto::utils::fetchmanifest {

using namespace std::chrono_literals;

Result<http::Client> build_api_client() {
  http::ClientOptions o;
  o.user_agent = fmt::format("Brevanto Launcher/{}", deployment::kVersion);
  o.connect_timeout = 5s;
  o.total_timeout = 600s;
  // Of the three builders, only this one turns the access header on.
  o.access_header = true;
  auto client = http::Client::build(std::move(o));
  if (!client) return fail(fmt::format("Не удалось создать HTTP клиент: {}", client.error()));
  return client;
}

Result<http::Client> build_download_client() {
  http::ClientOptions o;
  o.user_agent = "Brevanto Launcher";
  o.connect_timeout = 30s;
  o.total_timeout = 7200s;
  // The total limit allows two hours, so a stalled transfer needs this shorter limit to end it.
  o.idle_timeout = 120s;
  o.max_idle_connections = 32;
  o.keepalive_idle = 30s;
  auto client = http::Client::build(std::move(o));
  if (!client) return fail(fmt::format("Не удалось создать download клиент: {}", client.error()));
  return client;
}

Result<http::Client> build_content_client(std::chrono::milliseconds total) {
  http::ClientOptions o;
  o.user_agent = "Brevanto Launcher";
  o.connect_timeout = 5s;
  o.total_timeout = total;
  return http::Client::build(std::move(o));
}

bool is_api_url(std::string_view address) {
  // An address that yields no plain https host is not an API address.
  auto host = url::plain_https_host(address);
  return host && (*host == deployment::kApiHost || *host == deployment::kGateHost);
}

}  // namespace brevanto::utils::fetchmanifest
