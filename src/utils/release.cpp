/*
 * Looks up the newest published launcher release and judges versions, file names and download
 * addresses against it. The lookup walks the sources in order and returns the first record that
 * parses and has a tag; check_launcher_update then reduces that tag to a version text and compares
 * it with the built-in version. Tags, file names and the running version all pass through
 * parse_version, so they are read by the same rules. No state is kept between calls: the
 * namespace-level data are constants.
 */
#include "utils/release.hpp"

#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/url.hpp"
#include "utils/update_probe.hpp"

namespace brevanto::utils::fetchmanifest {

// These strings are built by fmt::format during static initialisation, so an initialiser in
// another source file must not count on them being filled. The order is the order of preference.
const std::array<std::string, 3> RELEASE_SOURCES = {
    fmt::format("https://{}/repos/{}/releases/latest", deployment::kCodehostApiHost,
                deployment::kCodehostRepo),
    fmt::format("https://{}/{}/main/latest.json", deployment::kCodehostRawHost,
                deployment::kCodehostRepo),
    fmt::format("https://{}/latest.json", deployment::kDownloadHost),
};

// Defined here, after the sources, so that it is initialised from them.
const std::array<std::string, 2> RELEASE_PROBE_URLS = {RELEASE_SOURCES[0], RELEASE_SOURCES[1]};

Result<GithubRelease> read_release(std::string_view text) {
  return record::read<GithubRelease>(text);
}

std::string request_address(std::string_view source, std::time_t now) {
  if (source.find(deployment::kCodehostApiHost) != std::string_view::npos) {
    return std::string(source);
  }
  // The query is appended as is, so a source must not carry a "?" of its own. A clock set before
  // 1970 gives "?t=0" instead of a negative number.
  return fmt::format("{}?t={}", source, now < 0 ? 0 : now);
}

namespace {

std::string_view strip_v(std::string_view s) {
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return s;
}

// Reads only the leading digits, so "3-beta" gives 3. An empty piece, one that starts with another
// character, and a number above 4294967295 all give 0, as from_chars reports an error for each.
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
  // Tuples compare number by number from the left, so 7.10.0 is greater than 7.9.9. Suffixes do
  // not count: "1.2.3-beta" and "1.2.3" are equal and neither is newer.
  return parse_version(candidate) > parse_version(reference);
}

std::string release_version_text(std::string_view tag_name) {
  return std::string(strings::trim_space(strip_v(tag_name)));
}

std::optional<VersionTriple> file_version(std::string_view name) {
  auto digit = [&](std::size_t i) { return i < name.size() && name[i] >= '0' && name[i] <= '9'; };
  std::optional<VersionTriple> found;
  std::size_t i = 0;
  while (i < name.size()) {
    if (!digit(i)) {
      ++i;
      continue;
    }
    // A whole run: digit groups joined by single dots.
    const std::size_t start = i;
    int groups = 0;
    for (;;) {
      while (digit(i)) ++i;
      ++groups;
      // A dot continues the run only when a digit follows, so "6.0.0.AppImage" ends its run at
      // "6.0.0".
      if (i < name.size() && name[i] == '.' && digit(i + 1)) {
        ++i;
        continue;
      }
      break;
    }
    // A lone number is no version: in "Brevanto-6.0.0-x86_64.AppImage" the 86 and 64 are skipped
    // and 6.0.0 remains.
    if (groups < 2) continue;
    if (groups > 3) return std::nullopt;
    VersionTriple v = parse_version(name.substr(start, i - start));
    // Runs are compared as triples, not as text, so "1.2" and "1.2.0" in one name agree.
    if (found && *found != v) return std::nullopt;
    found = v;
  }
  return found;
}

bool file_is_of_tag(std::string_view file_name, std::string_view tag_name) {
  std::string_view version = strings::trim_space(tag_name);
  // A bare "v" would otherwise read as (0, 0, 0) and match a file that carries 0.0.0.
  if (strip_v(version).empty()) return false;
  auto carried = file_version(file_name);
  return carried && *carried == parse_version(version);
}

}  // namespace brevanto::utils::fetchmanifest

namespace brevanto::utils::fetchmanifest {

namespace {

constexpr std::string_view kLog = "Brevanto::utils::fetchmanifest";

std::optional<GithubRelease> fetch_from(const std::vector<std::string>& sources) {
  http::ClientOptions options;
  options.user_agent = "Brevanto Launcher";
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = std::chrono::seconds(20);
  auto client = http::Client::build(std::move(options));
  if (!client) return std::nullopt;
  for (const auto& source : sources) {
    auto reply = client->get(request_address(source, std::time(nullptr)));
    if (!reply) {
      // A failure after the response head is a status refusal or a body
      // that could not be read, not an unreachable source.
      const auto& e = reply.error();
      // Status 0 means that no response head arrived.
      if (e.status == 0) {
        log::warn(kLog, "[Update] {} недоступен: {}", source, e.text);
      } else if (e.status < 200 || e.status > 299) {
        log::warn(kLog, "[Update] {} ответил {}", source, http::status_text(e.status));
      } else {
        log::warn(kLog, "[Update] Неразбираемый ответ с {}: {}", source, e.text);
      }
      continue;
    }
    if (!reply->success()) {
      log::warn(kLog, "[Update] {} ответил {}", source, http::status_text(reply->status));
      continue;
    }
    auto release = read_release(reply->body);
    if (!release) {
      log::warn(kLog, "[Update] Неразбираемый ответ с {}: {}", source, release.error());
      continue;
    }
    // A record can parse and still have an empty tag, which names no version, so the next source
    // gets its turn.
    if (release->tag_name.empty()) {
      log::warn(kLog, "[Update] Пустой ответ с {}", source);
      continue;
    }
    log::info(kLog, "[Update] Сведения о выпуске получены с {}", source);
    return std::move(release).value();
  }
  log::error(kLog, "[Update] Ни один источник сведений о выпуске не ответил");
  return std::nullopt;
}

}  // namespace

std::optional<GithubRelease> fetch_github_release() {
  return fetch_from({RELEASE_SOURCES.begin(), RELEASE_SOURCES.end()});
}

bool release_url_allowed(std::string_view address) {
  auto host = url::plain_https_host(address);
  if (!host) return false;
  for (auto allowed : UPDATE_HOSTS) {
    // The whole host must be equal, so a subdomain of a listed host passes only if it is listed
    // itself.
    if (*host == allowed) return true;
  }
  return false;
}

nlohmann::json check_launcher_update() {
  auto release = fetch_github_release();
  // Null stands for a failed lookup as well as for no newer version; callers cannot tell the two
  // apart from the result.
  if (!release) return nullptr;
  std::string version = release_version_text(release->tag_name);
  if (version.empty() || !is_newer_version(version, deployment::kVersion)) return nullptr;
  return version;
}

}  // namespace brevanto::utils::fetchmanifest
