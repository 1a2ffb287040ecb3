/*
 * Asks an uptime service about channels one by one and turns each text answer into live or not
 * live. check_broadcast normalises an entry first, since the validity test accepts lower case
 * only, and only a valid login reaches lookup. A failed request, a refusal or an empty body all
 * end as not live.
 */
#include "twitch/status.hpp"

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"

namespace brevanto::twitch::status {
namespace {

// An uptime answer is one short line.
constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 10;

bool lookup(std::string_view login, std::chrono::milliseconds bound) {
  auto client = http::Client::build({});
  if (!client) return false;
  http::Request req;
  req.url = fmt::format("https://{}/twitch/uptime/{}", deployment::kUptimeHost, login);
  req.timeout = bound;
  req.max_body = kMaxAnswerBytes;
  auto out = client->send(std::move(req));
  // A refusal page or an empty answer says nothing about the channel.
  if (!out || !out->success()) return false;
  // The empty test must stay: says_live looks only for failure words and would call an empty text
  // live.
  std::string text = out->text().value_or("");
  return !text.empty() && says_live(text);
}

}  // namespace

std::string normalize_login(std::string_view login) {
  return unicode::to_lower(strings::trim_space(login));
}

bool is_valid_login(std::string_view login) {
  if (login.empty() || login.size() > 25) return false;
  for (char c : login) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool says_live(std::string_view text) {
  // The match is case-sensitive, and whatever lacks all three phrases counts as live, such as "2
  // hours, 5 minutes".
  return text.find("offline") == std::string_view::npos &&
         text.find("Error") == std::string_view::npos &&
         text.find("User not found") == std::string_view::npos;
}

std::map<std::string, bool> check_broadcast(std::span<const std::string> logins,
                                            const Timing& timing) {
  std::map<std::string, bool> out;
  for (const auto& entry : logins) {
    std::string login = normalize_login(entry);
    if (login.empty()) continue;
    if (!is_valid_login(login)) {
      out.insert_or_assign(std::move(login), false);
      continue;
    }
    const bool live = lookup(login, timing.lookup);
    // Entries that normalise to the same login are each looked up, and the last answer stands.
    out.insert_or_assign(std::move(login), live);
    rt::sleep_for(timing.pause);
  }
  return out;
}

}  // namespace brevanto::twitch::status
