#include "launcher/live.hpp"

#include <charconv>
#include <utility>

#include "core/deployment.hpp"
#include "core/strings.hpp"
#include "utils/signing.hpp"

namespace brevanto::launcher::live {

std::vector<std::string> Live::mirror_list(std::string_view key) const {
  auto it = mirrors.find(std::string(key));
  return it == mirrors.end() ? std::vector<std::string>{} : it->second;
}

std::optional<Document> SignedLive::verify() const {
  if (!utils::signing::verify_detached(utils::signing::CONTENT_KEYS, body, signature)) {
    return std::nullopt;
  }
  auto live = record::read<Live>(body);
  if (!live) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  if (live->settings.empty() && live->ui.empty() && live->mirrors.empty()) return std::nullopt;
  return Document{std::move(*live), std::move(value)};
}

bool is_live_url(std::string_view url) {
  std::string_view before_query = url.substr(0, url.find('?'));
  return strings::ascii_lower(before_query).ends_with("/live.json");
}

std::vector<std::string> only_live_urls(std::span<const std::string> candidates) {
  std::vector<std::string> kept;
  for (const auto& c : candidates) {
    if (is_live_url(c)) kept.push_back(c);
  }
  return kept;
}

std::vector<std::string> default_mirrors() {
  return {
      fmt::format("https://{}/live.json", deployment::kDownloadHost),
      fmt::format("https://{}/{}/main/live.json", deployment::kCodehostRawHost,
                  deployment::kCodehostRepo),
  };
}

std::optional<std::uint32_t> parse_revision(std::string_view text) {
  std::string_view s = strings::trim_space(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace brevanto::launcher::live
