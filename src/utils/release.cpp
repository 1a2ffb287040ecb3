#include "utils/release.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace brevanto::utils::fetchmanifest {

const std::array<std::string, 3> RELEASE_SOURCES = {
    fmt::format("https://{}/repos/{}/releases/latest", deployment::kCodehostApiHost,
                deployment::kCodehostRepo),
    fmt::format("https://{}/{}/main/latest.json", deployment::kCodehostRawHost,
                deployment::kCodehostRepo),
    fmt::format("https://{}/latest.json", deployment::kDownloadHost),
};

Result<GithubRelease> read_release(std::string_view text) {
  return record::read<GithubRelease>(text);
}

std::string request_address(std::string_view source, std::time_t now) {
  if (source.find(deployment::kCodehostApiHost) != std::string_view::npos) {
    return std::string(source);
  }
  return fmt::format("{}?t={}", source, now < 0 ? 0 : now);
}

namespace {

std::string_view strip_v(std::string_view s) {
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return s;
}

std::uint32_t read_piece(std::string_view piece) {
  std::size_t n = 0;
  while (n < piece.size() && piece[n] >= '0' && piece[n] <= '9') ++n;
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + n, value);
  (void)ptr;
  return ec == std::errc{} ? value : 0;
}

}  // namespace

VersionTriple parse_version(std::string_view text) {
  std::string_view rest = strip_v(strings::trim_space(text));
  std::uint32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    parts[i] = read_piece(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

bool is_newer_version(std::string_view candidate, std::string_view reference) {
  return parse_version(candidate) > parse_version(reference);
}

std::string release_version_text(std::string_view tag_name) {
  return std::string(strings::trim_space(strip_v(tag_name)));
}

}  // namespace brevanto::utils::fetchmanifest
