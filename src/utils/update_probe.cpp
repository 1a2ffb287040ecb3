/*
 * Finds out whether the update hosts answer and, at the same time, whether a newer release exists.
 * check_update_access hands the release lookup to the shared runtime, probes the hosts itself,
 * then waits for the lookup and merges both into one report. Neither result depends on the other:
 * a failed probe can come with a known release, and the reverse.
 */
#include "utils/update_probe.hpp"

#include <optional>

#include "core/deployment.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "utils/release.hpp"

namespace brevanto::utils::fetchmanifest {

namespace {

constexpr std::string_view kLog = "Brevanto::utils::fetchmanifest";

// "https://host:port/path" -> "host:port"; shorter texts stand for themselves.
std::string label_of(std::string_view address) {
  std::size_t piece = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= address.size(); ++i) {
    if (i == address.size() || address[i] == '/') {
      if (piece == 2) return std::string(address.substr(start, i - start));
      ++piece;
      start = i + 1;
    }
  }
  return std::string(address);
}

std::string reason_of(const http::Error& e) {
  if (e.is_timeout()) return "превышено время ожидания";
  if (e.is_connect()) return "соединение не установлено";
  return e.text;
}

}  // namespace

ProbeResult probe_hosts_rounds(const std::vector<std::string>& addresses, unsigned rounds,
                               const ProbeTiming& timing) {
  http::ClientOptions options;
  options.user_agent = "Brevanto Launcher";
  options.connect_timeout = timing.connect;
  options.total_timeout = timing.total;
  // Whether the hosts answer now, also on a network that has just come back:
  // a pooled connection from before would answer for a path that is gone.
  options.own_pool = true;
  auto client = http::Client::build(std::move(options));
  if (!client) return {false, "HTTP клиент недоступен: " + client.error()};

  std::string detail = "нет ответа";
  // Zero rounds count as one, so the addresses are tried at least once.
  const unsigned total = rounds == 0 ? 1 : rounds;
  for (unsigned round = 1; round <= total; ++round) {
    for (const auto& address : addresses) {
      std::string label = label_of(address);
      auto reply = client->get(address);
      // A response head is an answer, even when its body then fails.
      if (reply || reply.error().status != 0) {
        log::info(kLog, "[Update] {} отвечает ({})", label,
                  reply ? reply->status : reply.error().status);
        return {true, ""};
      }
      std::string reason = reason_of(reply.error());
      log::warn(kLog, "[Update] {} не ответил (попытка {}): {}", label, round, reason);
      // Each failure replaces the one before, so the caller gets the last one; with no addresses
      // the initial text stays.
      detail = label + ": " + reason;
    }
    // There is no pause after the last round, and a false result from the sleep ends the probe
    // early with the last failure as its detail.
    if (round < total && !rt::sleep_for(timing.pause)) break;
  }
  return {false, detail};
}

UpdateAccessReport check_update_access(const std::vector<std::string>& probe_addresses,
                                       const ProbeTiming& timing) {
  UpdateAccessReport report;
  report.current = std::string(deployment::kVersion);
  // The lookup runs beside the probe; each waits on its own requests.
  auto lookup = rt::Runtime::get().submit([] { return fetch_github_release(); });
  ProbeResult probe = probe_hosts_rounds(probe_addresses, 4, timing);
  // Blocks until the lookup is done, so the whole call lasts about as long as the slower of the
  // two.
  std::optional<GithubRelease> release = lookup.get();
  if (release) {
    std::string latest = release_version_text(release->tag_name);
    if (!latest.empty()) {
      report.known = true;
      // The comparison must come before the move on the next line, which leaves latest
      // unspecified. When the lookup fails or the version text is empty, these three fields keep
      // their defaults.
      report.newer = is_newer_version(latest, report.current);
      report.latest = std::move(latest);
    }
  }
  report.github = probe.reachable;
  report.detail = probe.detail;
  if (!report.github) log::warn(kLog, "[Update] GitHub недоступен: {}", report.detail);
  return report;
}

UpdateAccessReport check_update_access() {
  return check_update_access({RELEASE_PROBE_URLS.begin(), RELEASE_PROBE_URLS.end()}, {});
}

}  // namespace brevanto::utils::fetchmanifest
