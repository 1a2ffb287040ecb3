/*
 * Turns the live document into bounded settings and user texts and holds them as one shared
 * snapshot. `apply` reads the texts, parses each section, forces the values into range and swaps
 * the snapshot in under a lock; the getters then hand out copies. A section that can't be read
 * falls back to its defaults alone, without affecting the others. A replacement that throws
 * poisons the holder, which from then on refuses new snapshots.
 */
#include "launcher/tuning.hpp"

#include <algorithm>
#include <mutex>

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "utils/telemetry_state.hpp"

namespace brevanto::launcher::tuning {
namespace {

constexpr std::string_view kTarget = "Brevanto::launcher::tuning";

// Needs lo <= hi; with crossed bounds the upper one wins, so callers settle the lower bound first.
template <class N>
N clamp(N v, N lo, N hi) {
  return std::min(std::max(v, lo), hi);
}

bool ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool all_of(std::string_view s, bool (*ok)(char)) {
  return std::all_of(s.begin(), s.end(), ok);
}

// The refusal pause has no lower bound and may be 0; the other three have a floor as well as a
// ceiling.
void bound(GateTuning& g) {
  g.refusal_pause_secs = std::min<std::uint64_t>(g.refusal_pause_secs, 30);
  g.heartbeat_secs = clamp<std::uint64_t>(g.heartbeat_secs, 10, 600);
  g.held_if_slower_secs = clamp<std::uint64_t>(g.held_if_slower_secs, 1, 60);
  g.timeout_secs = clamp<std::uint64_t>(g.timeout_secs, 5, 120);
}

void bound(MemoryTuning& m) {
  // Order matters, as each bound rests on those already settled. With min_mb 20000 and max_mb
  // 8000, min becomes 16384, max is raised to 16384, and the remaining values all land on 16384.
  m.min_mb = clamp<std::uint32_t>(m.min_mb, 1024, 16384);
  m.max_mb = clamp<std::uint32_t>(m.max_mb, m.min_mb, 65536);
  m.default_mb = clamp(m.default_mb, m.min_mb, m.max_mb);
  m.high_system_default_mb = clamp(m.high_system_default_mb, m.min_mb, m.max_mb);
  m.optimal_min_mb = clamp(m.optimal_min_mb, m.min_mb, m.max_mb);
  m.optimal_max_mb = clamp(m.optimal_max_mb, m.optimal_min_mb, m.max_mb);
}

void bound(LaunchTuning& l) {
  std::erase_if(l.allow_nicks,
                [](const std::string& n) { return unicode::is_blank(n) || n.size() > 32; });
  l.nick_min = clamp<std::size_t>(l.nick_min, 1, 16);
  // Raised to at least nick_min, so the permitted length range can't be empty.
  l.nick_max = clamp<std::size_t>(l.nick_max, l.nick_min, 32);
  bool chars_ok =
      !l.nick_chars.empty() && l.nick_chars.size() <= 40 &&
      all_of(l.nick_chars, [](char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
  // One bad character discards the whole set in favour of the default; it is not filtered.
  if (!chars_ok) l.nick_chars = LaunchTuning{}.nick_chars;
  if (l.after_start != "minimize") l.after_start = "keep";
  std::string id;
  // Unsuitable characters are dropped before the length is counted, so the 64 kept may come from a
  // longer text. If none remain the id is empty, which `force_verify_due` takes as no request.
  for (char c : l.force_verify_id) {
    if (id.size() == 64) break;
    if (ascii_alnum(c) || c == '.' || c == '_' || c == '-') id += c;
  }
  l.force_verify_id = std::move(id);
}

void bound(SyncTuning& s) {
  s.parallel = clamp<std::size_t>(s.parallel, 1, 32);
  s.retries = clamp<std::uint32_t>(s.retries, 1, 10);
}

bool archive_ok(const JreFile& a) {
  constexpr std::string_view prefix = "java/";
  const std::string& f = a.file;
  if (!f.starts_with(prefix) || f.size() <= prefix.size()) return false;
  // Dots are permitted characters, so ".." has to be refused separately. A further slash fails the
  // character check below, which keeps the file directly under "java/".
  if (f.find("..") != std::string::npos || f.size() > 120) return false;
  if (!all_of(std::string_view(f).substr(prefix.size()), [](char c) {
        return ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '+';
      })) {
    return false;
  }
  if (!f.ends_with(".zip") && !f.ends_with(".tar.gz")) return false;
  // A SHA-256 in hexadecimal takes 64 digits; either letter case passes.
  return a.sha256.size() == 64 &&
         all_of(a.sha256, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool marker_ok(const std::string& s) {
  return !unicode::is_blank(s) && s.size() <= 200;
}

// The user texts of a document: its "ui" object, or "strings" when there is
// no "ui" member (the live document accepts both names for it).
TextMap read_texts(const nlohmann::json& doc) {
  TextMap out;
  if (!doc.is_object()) return out;
  // "strings" is consulted just when "ui" is absent. A "ui" of the wrong type gives no texts at
  // all, and members that aren't strings are skipped one by one.
  auto it = doc.find("ui");
  if (it == doc.end()) it = doc.find("strings");
  if (it == doc.end() || !it->is_object()) return out;
  for (const auto& [key, value] : it->items()) {
    if (value.is_string()) out.emplace(key, value.get<std::string>());
  }
  return out;
}

}  // namespace

JavaTuning JavaTuning::sanitized() const {
  JavaTuning j = *this;
  const JavaTuning defaults;
  const std::string& d = j.dir_name;
  bool dir_ok = d.size() >= 4 && d.size() <= 24 && d.starts_with("jre-") && all_of(d, [](char c) {
                  return ascii_alnum(c) || c == '-' || c == '.' || c == '_';
                });
  if (!dir_ok) j.dir_name = defaults.dir_name;
  if (!marker_ok(j.version_line)) j.version_line = defaults.version_line;
  if (!marker_ok(j.runtime_marker)) j.runtime_marker = defaults.runtime_marker;
  // A bad archive entry is dropped for its platform alone; the other platforms keep theirs.
  for (auto* a : {&j.windows, &j.linux, &j.macos}) {
    if (*a && !archive_ok(**a)) a->reset();
  }
  return j;
}

template <class Section>
Section section(const nlohmann::json& root, std::string_view key) {
  if (!root.is_object()) return Section{};
  auto it = root.find(key);
  // An absent or null section is normal and stays silent; one that is present but unreadable is
  // logged.
  if (it == root.end() || it->is_null()) return Section{};
  auto read = record::from_json<Section>(*it);
  if (!read) {
    log::warn(kTarget, "[Live] Раздел {} не разобран ({}), действуют значения по умолчанию", key,
              read.error());
    return Section{};
  }
  return std::move(read).value();
}

// The template's body is in this source file, so a new section type needs its own instantiation
// here to link from elsewhere.
template GateTuning section<GateTuning>(const nlohmann::json&, std::string_view);
template UpdateTuning section<UpdateTuning>(const nlohmann::json&, std::string_view);
template TelemetryTuning section<TelemetryTuning>(const nlohmann::json&, std::string_view);
template MemoryTuning section<MemoryTuning>(const nlohmann::json&, std::string_view);
template LaunchTuning section<LaunchTuning>(const nlohmann::json&, std::string_view);
template JavaTuning section<JavaTuning>(const nlohmann::json&, std::string_view);
template SyncTuning section<SyncTuning>(const nlohmann::json&, std::string_view);

Tuning parse(const nlohmann::json& root) {
  Tuning t;
  t.gate = section<GateTuning>(root, "gate");
  t.update = section<UpdateTuning>(root, "update");
  t.telemetry = section<TelemetryTuning>(root, "telemetry");
  t.memory = section<MemoryTuning>(root, "memory");
  t.launch = section<LaunchTuning>(root, "launch");
  t.java = section<JavaTuning>(root, "java");
  t.sync = section<SyncTuning>(root, "sync");
  bound(t.gate);
  bound(t.memory);
  bound(t.launch);
  t.java = t.java.sanitized();
  bound(t.sync);
  return t;
}

// ---------------------------------------------------------------------------

Current CURRENT;

// Empty when the holder is poisoned, otherwise whether the tuning differs from the last. The first
// snapshot counts as a change; a change in the texts alone does not.
std::optional<bool> Current::replace(Snapshot next) {
  std::unique_lock lock(mu_);
  if (poisoned_) return std::nullopt;
  try {
    bool changed = !value_ || !(value_->tuning == next.tuning);
    value_ = std::move(next);
    // Mirrors the telemetry switch into the flag the crash log handler reads, so the two change
    // together.
    utils::crash_log_handler::EVENTS_ENABLED.store(value_->tuning.telemetry.events);
    return changed;
  } catch (...) {
    // A replacement that failed half-way leaves a snapshot nobody may trust.
    poisoned_ = true;
    return std::nullopt;
  }
}

#ifdef BREVANTO_TEST_HOOKS
void Current::test_reset() {
  std::unique_lock lock(mu_);
  value_.reset();
  poisoned_ = false;
  utils::crash_log_handler::EVENTS_ENABLED.store(Tuning{}.telemetry.events);
}
void Current::test_poison() {
  std::unique_lock lock(mu_);
  poisoned_ = true;
}
#endif

void apply(const nlohmann::json& document) {
  TextMap texts = read_texts(document);
  Tuning tuning = parse(document);
  // Built before the call below, which moves the tuning away.
  std::string summary =
      fmt::format("гейт {}, автообновление {}, телеметрия {}", tuning.gate.enabled,
                  tuning.update.auto_update, tuning.telemetry.events);
  auto changed = CURRENT.replace(Snapshot{std::move(tuning), std::move(texts)});
  if (changed.value_or(false)) log::info(kTarget, "[Live] Настройки: {}", summary);
}

Tuning get() {
  return read([](const Tuning& t) { return t; });
}
GateTuning gate() {
  return read([](const Tuning& t) { return t.gate; });
}
JavaTuning java() {
  return read([](const Tuning& t) { return t.java; });
}
LaunchTuning launch() {
  return read([](const Tuning& t) { return t.launch; });
}

std::string text(std::string_view key, std::string_view fallback) {
  // The text is copied out during the read, so the caller holds no reference into a snapshot that
  // may be replaced.
  auto found = CURRENT.read([&](const Snapshot* s) -> std::optional<std::string> {
    if (!s || s->texts.empty()) return std::nullopt;
    auto it = s->texts.find(key);
    if (it == s->texts.end()) return std::nullopt;
    return it->second;
  });
  if (!found || unicode::is_blank(*found)) return std::string(fallback);
  return std::move(*found);
}

// Makes a single pass and doesn't rescan inserted values, so a value containing "{name}" appears
// as written. Unknown placeholders stay in the text unchanged.
std::string text_with(std::string_view key, std::string_view fallback, Placeholders values) {
  std::string t = text(key, fallback);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '{') {
      std::size_t close = t.find('}', i + 1);
      if (close != std::string::npos) {
        std::string_view name = std::string_view(t).substr(i + 1, close - i - 1);
        auto hit = std::find_if(values.begin(), values.end(),
                                [&](const auto& p) { return p.first == name; });
        if (hit != values.end()) {
          out += hit->second;
          i = close + 1;
          continue;
        }
      }
    }
    // Copies one character and moves on, so a stray brace doesn't hide a later placeholder: in "{a
    // {x}" the name "a {x" finds nothing, then "{x}" is tried.
    out += t[i++];
  }
  return out;
}

bool force_verify_due(std::string_view id, std::string_view stored) {
  if (id.empty()) return false;
  // Only the stored side is trimmed, so a saved "42" with a trailing newline still matches the id
  // "42".
  return strings::trim_space(stored) != id;
}

}  // namespace brevanto::launcher::tuning
