// The operator's signed "live" document: its reading, the copy accepted in
// this run (`CURRENT`), the cache "live_signed.json" with the highest
// revision seen "live_max_revision", and the rule that a copy older than one
// already seen is never accepted. Every accepted copy is handed to the tuning
// and its "gate" endpoint to the session client.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/record.hpp"

namespace brevanto::launcher::live {

// The back end's reading of the document; every member may be absent.
// Other keys (the tuning sections, what only the page reads) stay in the
// JSON value beside it.
struct Live {
  std::string schema;
  std::uint32_t revision = 0;
  std::string generated;
  std::map<std::string, nlohmann::json> settings;
  std::map<std::string, nlohmann::json> conditions;
  std::map<std::string, std::string> endpoints;             // "gate": the session service
  std::map<std::string, std::vector<std::string>> mirrors;  // "live": this document's
  std::map<std::string, std::string> links;
  std::map<std::string, std::string> ui;  // also accepted as "strings"
  std::vector<nlohmann::json> backdrops;
  nlohmann::json notice;  // null when absent

  // A copy of the named mirror list; empty when there is none.
  std::vector<std::string> mirror_list(std::string_view key) const;
};

// A verified copy: its reading and the body as a JSON value.
struct Document {
  Live live;
  nlohmann::json value;
};

// One signed copy as received: the exact texts of "live.json" and of its
// detached signature document.
struct SignedLive {
  std::string body;
  std::string signature;

  // The reading of a copy whose signature verifies with the content keys,
  // whose body reads as `Live` and which carries at least one entry in
  // "settings", "ui" or "mirrors"; nothing otherwise.
  std::optional<Document> verify() const;
};

// A fetch happens only when the accepted copy is this old or older.
inline constexpr std::chrono::seconds kFreshFor{60};

using Clock = std::chrono::steady_clock;

// Whether a mirror address names this document: the part before the first
// "?", lower-cased, ends with "/live.json".
bool is_live_url(std::string_view url);
// The candidates that `is_live_url` keeps, in order, unchanged.
std::vector<std::string> only_live_urls(std::span<const std::string> candidates);

// The built-in mirrors: the download host, then the code host's raw files.
std::vector<std::string> default_mirrors();

// The text of "live_max_revision": decimal digits with white space around
// and an optional "+"; nothing for any other text or beyond 32 bits.
std::optional<std::uint32_t> parse_revision(std::string_view text);

// "live_signed.json" in the configuration folder (created when missing).
std::optional<std::filesystem::path> cache_path(AppHandle& app);

// The stored highest revision; 0 when none can be read.
std::uint32_t max_seen_revision(AppHandle& app);

// The copy accepted in this run, else the cache file when it verifies and
// is not older than the highest revision seen; the cache file's revision
// then counts as seen (in this run and stored).
std::optional<SignedLive> cached(AppHandle& app);

// Installs the tuning of the cached copy; gives its body, or nothing.
std::optional<nlohmann::json> apply_cached(AppHandle& app);

// Accepts a verified copy unless it is older than the highest revision seen
// (in this run or stored): replaces `CURRENT`, writes the cache, raises the
// stored maximum. Gives whether it was accepted. Acceptances take turns.
bool remember(AppHandle& app, const SignedLive& copy);

// The current verified document. With `online` it is fetched first when no
// copy was accepted in this run or the accepted one is `kFreshFor` old;
// callers that find it stale at the same time share one fetch. Every call
// applies the accepted copy to the tuning and hands its "gate" endpoint to
// the session client.
std::optional<Document> current(AppHandle& app, bool online);

// Command bodies: the cached body (re-applying its tuning) and the current
// body, or null.
nlohmann::json cmd_get_live(AppHandle& app);
nlohmann::json cmd_refresh_live(AppHandle& app);

#ifdef BREVANTO_TEST_HOOKS
namespace testing {
// Forgets the accepted copy and the highest revision of this run.
void reset();
// Replaces the monotonic clock of the freshness test; empty: the real one.
void set_clock(std::function<Clock::time_point()> now);
// Makes the snapshot's lock count as broken.
void poison();
}  // namespace testing
#endif

}  // namespace brevanto::launcher::live

namespace brevanto::record {

template <>
struct Schema<launcher::live::Live> {
  using T = launcher::live::Live;
  static constexpr std::string_view name = "Live";
  static constexpr auto fields =
      std::make_tuple(optional("schema", &T::schema), optional("revision", &T::revision),
                      optional("generated", &T::generated), optional("settings", &T::settings),
                      optional("conditions", &T::conditions), optional("endpoints", &T::endpoints),
                      optional("mirrors", &T::mirrors), optional("links", &T::links),
                      optional("ui", &T::ui).alias("strings"), optional("backdrops", &T::backdrops),
                      optional("notice", &T::notice));
};

template <>
struct Schema<launcher::live::SignedLive> {
  using T = launcher::live::SignedLive;
  static constexpr std::string_view name = "SignedLive";
  static constexpr auto fields =
      std::make_tuple(required("body", &T::body), required("signature", &T::signature));
};

}  // namespace brevanto::record
