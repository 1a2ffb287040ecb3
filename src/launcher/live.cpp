#include "launcher/live.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "core/deployment.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "launcher/config.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/tuning.hpp"
#include "utils/mirrors.hpp"
#include "utils/signing.hpp"

namespace brevanto::launcher::live {
namespace {

constexpr std::string_view kTarget = "Brevanto::launcher::live";
constexpr std::string_view kCacheFile = "live_signed.json";
constexpr std::string_view kMaxRevisionFile = "live_max_revision";

// The copy accepted in this run. Held only for a test, a copy or a
// replacement; a replacement that fails leaves it broken for the run.
class Current {
 public:
  struct Snapshot {
    Clock::time_point fetched_at;
    std::string body;
    std::string signature;
  };

  // Whether a fetch is due at `now`.
  bool stale(Clock::time_point now) const {
    std::lock_guard lock(mu_);
    return poisoned_ || !value_ || now - value_->fetched_at >= kFreshFor;
  }

  // A copy of the accepted texts; nothing when none or broken.
  std::optional<SignedLive> copy(bool& broken) const {
    std::lock_guard lock(mu_);
    broken = poisoned_;
    if (poisoned_ || !value_) return std::nullopt;
    return SignedLive{value_->body, value_->signature};
  }

  void replace(Snapshot next) {
    std::lock_guard lock(mu_);
    if (poisoned_) return;
    try {
      value_ = std::move(next);
    } catch (...) {
      poisoned_ = true;
    }
  }

  void reset() {
    std::lock_guard lock(mu_);
    value_.reset();
    poisoned_ = false;
  }

  void poison() {
    std::lock_guard lock(mu_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mu_;
  std::optional<Snapshot> value_;
  bool poisoned_ = false;
};

Current CURRENT;

// The highest revision accepted in this run: a write of "live_max_revision"
// that failed or was lost must not reopen a rollback until the next start.
std::atomic<std::uint32_t> max_seen_in_run{0};

// One acceptance at a time, from the comparison to the raised maximum.
std::mutex accept_mu;

// The fetch that callers finding the copy stale share.
struct Flight {
  std::promise<void> promise;
  std::shared_future<void> done = promise.get_future().share();
};
std::mutex flight_mu;
std::shared_ptr<Flight> flight;

std::mutex clock_mu;
std::function<Clock::time_point()> clock_override;

Clock::time_point now() {
  {
    std::lock_guard lock(clock_mu);
    if (clock_override) return clock_override();
  }
  return Clock::now();
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
  auto got = config::read_text_file(file);
  if (got.kind != config::FileText::Kind::Text) return std::nullopt;
  return std::move(got.text);
}

std::optional<std::filesystem::path> max_revision_path(AppHandle& app) {
  auto cache = cache_path(app);
  if (!cache) return std::nullopt;
  return cache->parent_path() / kMaxRevisionFile;
}

// The revision a copy must not fall below: the stored one or the one of
// this run, whichever is higher.
std::uint32_t revision_floor(std::uint32_t stored) {
  return std::max(stored, max_seen_in_run.load());
}

void raise_seen_in_run(std::uint32_t revision) {
  std::uint32_t seen = max_seen_in_run.load();
  while (seen < revision && !max_seen_in_run.compare_exchange_weak(seen, revision)) {
  }
}

// The cached copy was accepted in an earlier run, so its revision counts as
// seen: the cache is written before the stored maximum, and a run killed
// between the two (or a write of the maximum that failed) must not let an
// older copy in now. The stored maximum is raised to it as well.
void count_as_seen(AppHandle& app, std::uint32_t revision) {
  std::lock_guard accept(accept_mu);
  raise_seen_in_run(revision);
  if (revision > max_seen_revision(app)) {
    if (auto path = max_revision_path(app)) {
      (void)config::write_text_atomic(*path, std::to_string(revision));
    }
  }
}

// The cache file's copy when it verifies and is not older than the highest
// revision seen, with its reading.
struct FileCopy {
  SignedLive copy;
  Document doc;
};
std::optional<FileCopy> cache_file_copy(AppHandle& app) {
  auto path = cache_path(app);
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::nullopt;
  auto copy = record::read<SignedLive>(*text);
  if (!copy) return std::nullopt;
  auto doc = copy->verify();
  if (!doc) return std::nullopt;
  const std::uint32_t stored = max_seen_revision(app);
  if (doc->live.revision < revision_floor(stored)) {
    log::warn(kTarget, "[Live] Сохранённая редакция {} старше уже виденной, не принята",
              doc->live.revision);
    return std::nullopt;
  }
  if (doc->live.revision > max_seen_in_run.load() || doc->live.revision > stored) {
    count_as_seen(app, doc->live.revision);
  }
  return FileCopy{std::move(*copy), std::move(*doc)};
}

// `cached` followed by its check, verifying once.
std::optional<Document> cached_document(AppHandle& app) {
  bool broken = false;
  if (auto held = CURRENT.copy(broken)) return held->verify();
  if (broken) return std::nullopt;
  auto file = cache_file_copy(app);
  if (!file) return std::nullopt;
  return std::move(file->doc);
}

bool remember_verified(AppHandle& app, const SignedLive& copy, const Document& doc) {
  std::lock_guard accept(accept_mu);
  const std::uint32_t revision = doc.live.revision;
  const std::uint32_t stored = max_seen_revision(app);
  const std::uint32_t floor = revision_floor(stored);
  if (revision < floor) {
    log::warn(kTarget, "[Live] Редакция {} старше уже виденной {}, откат не принят", revision,
              floor);
    return false;
  }
  CURRENT.replace({now(), copy.body, copy.signature});
  raise_seen_in_run(revision);
  // The cache goes first: killed between the two writes, the next start
  // finds a cache at least as new as the stored maximum, never older.
  if (auto path = cache_path(app)) (void)config::write_json_atomic(*path, copy);
  if (revision > stored) {
    if (auto path = max_revision_path(app)) {
      (void)config::write_text_atomic(*path, std::to_string(revision));
    }
  }
  return true;
}

std::vector<std::string> candidate_mirrors(AppHandle& app) {
  std::vector<std::string> remote;
  if (auto doc = cached_document(app)) remote = only_live_urls(doc->live.mirror_list("live"));
  return utils::mirrors::resolve_mirrors(remote, default_mirrors());
}

void fetch_signed(AppHandle& app) {
  const auto mirror_list = candidate_mirrors(app);
  http::ClientOptions options;
  options.user_agent = "Brevanto Launcher";
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = std::chrono::seconds(600);
  auto client = http::Client::build(std::move(options));
  if (!client) return;
  auto got = utils::mirrors::fetch_first_verified(
      *client, mirror_list, utils::signing::CONTENT_KEYS, utils::mirrors::now_ts());
  if (!got) return;
  SignedLive copy{std::move(got->body), std::move(got->signature)};
  auto doc = copy.verify();
  if (!doc) return;
  log::info(kTarget, "[Live] live.json с {} · ключ {} · редакция {} · строк {} · настроек {}",
            got->mirror, got->key_id, doc->live.revision, doc->live.ui.size(),
            doc->live.settings.size());
  remember_verified(app, copy, *doc);
}

// Fetches unless another caller already does; then waits for that one.
void fetch_shared(AppHandle& app) {
  std::shared_ptr<Flight> mine;
  std::shared_future<void> theirs;
  {
    std::lock_guard lock(flight_mu);
    if (flight) {
      theirs = flight->done;
    } else {
      mine = flight = std::make_shared<Flight>();
    }
  }
  if (!mine) {
    theirs.wait();
    return;
  }
  // A caller that found the copy stale just before the previous fetch
  // ended must not start another round.
  if (CURRENT.stale(now())) {
    try {
      fetch_signed(app);
    } catch (const std::exception& e) {
      log::warn(kTarget, "[Live] Не удалось обновить live.json: {}", e.what());
    } catch (...) {
      log::warn(kTarget, "[Live] Не удалось обновить live.json");
    }
  }
  {
    std::lock_guard lock(flight_mu);
    flight.reset();
  }
  mine->promise.set_value();
}

}  // namespace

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

std::optional<std::filesystem::path> cache_path(AppHandle& app) {
  auto path = config::config_file(app, kCacheFile);
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::uint32_t max_seen_revision(AppHandle& app) {
  auto path = max_revision_path(app);
  if (!path) return 0;
  auto text = read_file(*path);
  if (!text) return 0;
  return parse_revision(*text).value_or(0);
}

std::optional<SignedLive> cached(AppHandle& app) {
  bool broken = false;
  if (auto held = CURRENT.copy(broken)) return held;
  if (broken) return std::nullopt;
  auto file = cache_file_copy(app);
  if (!file) return std::nullopt;
  return std::move(file->copy);
}

std::optional<nlohmann::json> apply_cached(AppHandle& app) {
  auto doc = cached_document(app);
  if (!doc) return std::nullopt;
  tuning::apply(doc->value);
  return std::move(doc->value);
}

bool remember(AppHandle& app, const SignedLive& copy) {
  auto doc = copy.verify();
  return doc && remember_verified(app, copy, *doc);
}

std::optional<Document> current(AppHandle& app, bool online) {
  if (online && CURRENT.stale(now())) fetch_shared(app);
  auto doc = cached_document(app);
  if (!doc) return std::nullopt;
  tuning::apply(doc->value);
  if (auto it = doc->live.endpoints.find("gate"); it != doc->live.endpoints.end()) {
    gate_base::set_gate_base(it->second);
  }
  return doc;
}

nlohmann::json cmd_get_live(AppHandle& app) {
  auto value = apply_cached(app);
  return value ? std::move(*value) : nlohmann::json(nullptr);
}

nlohmann::json cmd_refresh_live(AppHandle& app) {
  auto doc = current(app, true);
  return doc ? std::move(doc->value) : nlohmann::json(nullptr);
}

#ifdef BREVANTO_TEST_HOOKS
namespace testing {
void reset() {
  CURRENT.reset();
  max_seen_in_run = 0;
}
void set_clock(std::function<Clock::time_point()> clock) {
  std::lock_guard lock(clock_mu);
  clock_override = std::move(clock);
}
void poison() {
  CURRENT.poison();
}
}  // namespace testing
#endif

}  // namespace brevanto::launcher::live
