/*
 * Checks how a JSON document becomes the launcher's tuning values and interface texts.
 * tuning::parse turns the document into a Tuning, pulling numbers into range and dropping a
 * section it cannot read with one warning. tuning::apply installs that result and the texts as the
 * snapshot in CURRENT, which the accessors, text and text_with read, giving defaults while none is
 * installed. The snapshot is process-wide, so the fixture clears it around each test and collects
 * the module's log lines for the checks. The last tests cover the force-verify decision and the
 * table of built-in texts.
 */
#include "launcher/tuning.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace tuning = brevanto::launcher::tuning;
namespace texts = brevanto::launcher::texts;
namespace blog = brevanto::log;
using nlohmann::json;

namespace {

// Captures the records of the tuning module and starts every test with no
// snapshot installed.
class TuningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tuning::CURRENT.test_reset();
    blog::set_capture([this](blog::Level level, std::string_view target, std::string_view msg) {
      // Records of other modules are ignored, because the tests compare exact line counts.
      if (target != "Brevanto::launcher::tuning") return;
      std::lock_guard lock(mu_);
      // Anything that is not a warning is labelled INFO. The text is copied, since the view does
      // not own it.
      lines_.push_back(std::string(level == blog::Level::Warn ? "WARN " : "INFO ") +
                       std::string(msg));
    });
  }
  void TearDown() override {
    // The capture points into this fixture, so it is removed before the fixture goes away.
    blog::set_capture(nullptr);
    // Also has to undo test_poison, or apply would be ignored in the tests that follow in the same
    // process.
    tuning::CURRENT.test_reset();
  }
  // Hands over the collected lines and leaves the list empty, so each call shows only what was
  // logged since the previous one.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The default gives the 64 characters of a SHA-256 in hex. Other lengths build faulty sums or the
// halves of a mixed one.
std::string sha(char c, std::size_t n = 64) {
  return std::string(n, c);
}

// One row of ParseTable. A nullptr warning means that parsing must log nothing at all, not merely
// that the text goes unchecked.
struct ParseCase {
  const char* name;
  json doc;
  std::function<void(const tuning::Tuning&)> check;
  const char* warning;  // substring of the one expected warning, or nullptr
};

}  // namespace

// Two kinds of bad input are kept apart. A number of the right type but out of range is moved to
// the nearest bound in silence. A value of the wrong type drops its whole section to the defaults
// with one warning, so a valid "enabled": false next to timeout_secs -1 is lost as well.
TEST_F(TuningTest, ParseTable) {
  const tuning::Tuning d;
  // The type limit is checked before the range: max_mb 4294967296 does not fit u32 and drops the
  // memory section, while 4294967295 fits and becomes 65536. Even 20.0 is refused where an integer
  // is expected. A null or unknown key changes nothing. In force_verify_id the space and "#" are
  // removed, turning "2026-05-01 #7" into "2026-05-017", and the text is cut to 64 characters.
  const ParseCase cases[] = {
      {"root array", json::array({1, 2}), [&](const auto& t) { EXPECT_EQ(t, d); }, nullptr},
      {"root string", "x", [&](const auto& t) { EXPECT_EQ(t, d); }, nullptr},
      {"empty object", json::object(), [&](const auto& t) { EXPECT_EQ(t, d); }, nullptr},
      {"gate null", {{"gate", nullptr}}, [&](const auto& t) { EXPECT_EQ(t, d); }, nullptr},
      {"gate string",
       {{"gate", "on"}},
       [&](const auto& t) { EXPECT_EQ(t.gate, d.gate); },
       "[Live] Раздел gate не разобран (invalid type: string \"on\", expected struct GateTuning), "
       "действуют значения по умолчанию"},
      {"gate low bounds",
       {{"gate",
         {{"timeout_secs", 1},
          {"heartbeat_secs", 3},
          {"held_if_slower_secs", 0},
          {"refusal_pause_secs", 0}}}},
       [](const auto& t) {
         // Lower bounds: 1 becomes 5, 3 becomes 10 and 0 becomes 1, but a refusal pause of 0 is
         // within range and stays.
         EXPECT_EQ(t.gate.timeout_secs, 5u);
         EXPECT_EQ(t.gate.heartbeat_secs, 10u);
         EXPECT_EQ(t.gate.held_if_slower_secs, 1u);
         EXPECT_EQ(t.gate.refusal_pause_secs, 0u);
       },
       nullptr},
      {"gate high bounds",
       {{"gate",
         {{"timeout_secs", 500},
          {"heartbeat_secs", 9999},
          {"held_if_slower_secs", 61},
          {"refusal_pause_secs", 31}}}},
       [](const auto& t) {
         // Upper bounds: 500 becomes 120, 9999 becomes 600, and the last two inputs lie just one
         // above their limits of 60 and 30.
         EXPECT_EQ(t.gate.timeout_secs, 120u);
         EXPECT_EQ(t.gate.heartbeat_secs, 600u);
         EXPECT_EQ(t.gate.held_if_slower_secs, 60u);
         EXPECT_EQ(t.gate.refusal_pause_secs, 30u);
       },
       nullptr},
      {"gate negative",
       {{"gate", {{"enabled", false}, {"timeout_secs", -1}}}},
       [&](const auto& t) { EXPECT_EQ(t.gate, d.gate); },
       "integer `-1`, expected u64"},
      {"gate fraction",
       {{"gate", {{"enabled", false}, {"timeout_secs", 20.0}}}},
       [&](const auto& t) { EXPECT_EQ(t.gate, d.gate); },
       "floating point"},
      {"gate string number",
       {{"gate", {{"enabled", false}, {"timeout_secs", "20"}}}},
       [&](const auto& t) { EXPECT_EQ(t.gate, d.gate); },
       "string \"20\", expected u64"},
      {"gate short array",
       {{"gate", json::array({false})}},
       [](const auto& t) {
         // An array fills the fields by position, starting with enabled, and the missing ones keep
         // their defaults. More entries than the twelve fields are an error, as the next case
         // shows.
         EXPECT_FALSE(t.gate.enabled);
         EXPECT_EQ(t.gate.timeout_secs, 20u);
       },
       nullptr},
      {"gate long array",
       {{"gate", json(std::vector<bool>(13, true))}},
       [&](const auto& t) { EXPECT_EQ(t.gate, d.gate); },
       "invalid length 13, expected struct GateTuning with 12 elements"},
      {"gate key case",
       {{"gate", {{"Enabled", false}}}},
       [&](const auto& t) { EXPECT_EQ(t.gate, d.gate); },
       nullptr},
      {"memory min low",
       {{"memory", {{"min_mb", 512}}}},
       [&](const auto& t) {
         EXPECT_EQ(t.memory.min_mb, 1024u);
         EXPECT_EQ(t.memory.max_mb, d.memory.max_mb);
         EXPECT_EQ(t.memory.optimal_max_mb, d.memory.optimal_max_mb);
       },
       nullptr},
      {"memory crossed",
       {{"memory", {{"min_mb", 20000}, {"max_mb", 1000}}}},
       [](const auto& t) {
         // min_mb 20000 stops at its own ceiling of 16384. max_mb 1000 lies below that and is
         // raised to it, which leaves a range of a single value for the other amounts to land on.
         const auto& m = t.memory;
         for (auto v : {m.min_mb, m.max_mb, m.default_mb, m.high_system_default_mb,
                        m.optimal_min_mb, m.optimal_max_mb}) {
           EXPECT_EQ(v, 16384u);
         }
         EXPECT_EQ(m.high_system_mb, 16384u);
       },
       nullptr},
      {"memory above u32",
       {{"memory", {{"max_mb", 4294967296ull}}}},
       [&](const auto& t) { EXPECT_EQ(t.memory, d.memory); },
       "expected u32"},
      {"memory u32 max",
       {{"memory", {{"max_mb", 4294967295ull}}}},
       [](const auto& t) { EXPECT_EQ(t.memory.max_mb, 65536u); },
       nullptr},
      {"memory optimal crossed",
       {{"memory", {{"optimal_min_mb", 9000}, {"optimal_max_mb", 7000}}}},
       [](const auto& t) {
         // When the two cross, the lower bound wins and the upper one is raised: 7000 becomes
         // 9000.
         EXPECT_EQ(t.memory.optimal_min_mb, 9000u);
         EXPECT_EQ(t.memory.optimal_max_mb, 9000u);
       },
       nullptr},
      {"nick_min 0",
       {{"launch", {{"nick_min", 0}}}},
       [](const auto& t) { EXPECT_EQ(t.launch.nick_min, 1u); },
       nullptr},
      {"nick crossed",
       {{"launch", {{"nick_min", 20}, {"nick_max", 10}}}},
       [](const auto& t) {
         // nick_min 20 is first cut to 16, then nick_max 10 is raised to meet it.
         EXPECT_EQ(t.launch.nick_min, 16u);
         EXPECT_EQ(t.launch.nick_max, 16u);
       },
       nullptr},
      {"nick_max 100",
       {{"launch", {{"nick_max", 100}}}},
       [](const auto& t) { EXPECT_EQ(t.launch.nick_max, 32u); },
       nullptr},
      {"after_start",
       {{"launch", {{"after_start", "Minimize"}}}},
       [](const auto& t) { EXPECT_EQ(t.launch.after_start, "keep"); },
       nullptr},
      {"after_start space",
       {{"launch", {{"after_start", "minimize "}}}},
       [](const auto& t) { EXPECT_EQ(t.launch.after_start, "keep"); },
       nullptr},
      {"after_start ok",
       {{"launch", {{"after_start", "minimize"}}}},
       [](const auto& t) { EXPECT_EQ(t.launch.after_start, "minimize"); },
       nullptr},
      {"allow_nicks",
       {{"launch", {{"allow_nicks", {" ", "Steve", "Steve", std::string(33, 'a'), "\u3000"}}}}},
       [](const auto& t) {
         // Blank entries, including the ideographic space, and the name of 33 characters are
         // dropped one by one. Duplicates are kept. A number in the list is different: it costs
         // the whole section, as the next case shows.
         EXPECT_EQ(t.launch.allow_nicks, (std::vector<std::string>{"Steve", "Steve"}));
       },
       nullptr},
      {"allow_nicks number",
       {{"launch", {{"allow_nicks", json::array({"a", 1})}}}},
       [&](const auto& t) { EXPECT_EQ(t.launch, d.launch); },
       "Раздел launch не разобран"},
      {"force_verify_id",
       {{"launch", {{"force_verify_id", "2026-05-01 #7"}}}},
       [](const auto& t) { EXPECT_EQ(t.launch.force_verify_id, "2026-05-017"); },
       nullptr},
      {"force_verify_id long",
       {{"launch", {{"force_verify_id", std::string(100, 'x')}}}},
       [](const auto& t) { EXPECT_EQ(t.launch.force_verify_id, std::string(64, 'x')); },
       nullptr},
      {"sync bounds",
       {{"sync", {{"parallel", 0}, {"retries", 50}}}},
       [](const auto& t) {
         // Zero parallel transfers become 1 and 50 retries become 10. The next case shows the
         // upper limit for parallel, where 64 becomes 32.
         EXPECT_EQ(t.sync.parallel, 1u);
         EXPECT_EQ(t.sync.retries, 10u);
       },
       nullptr},
      {"sync parallel 64",
       {{"sync", {{"parallel", 64}}}},
       [](const auto& t) { EXPECT_EQ(t.sync.parallel, 32u); },
       nullptr},
      {"java archive without sha256",
       {{"java", {{"linux", {{"file", "java/x.tar.gz"}}}}}},
       [&](const auto& t) { EXPECT_EQ(t.java, d.java); },
       "missing field `sha256`"},
      {"java archive array of one",
       {{"java", {{"linux", json::array({"java/x.zip"})}}}},
       [&](const auto& t) { EXPECT_EQ(t.java, d.java); },
       "invalid length 1, expected struct JreFile with 2 elements"},
      {"java windows null",
       {{"java", {{"windows", nullptr}, {"dir_name", "jre-"}}}},
       [](const auto& t) {
         // A null archive simply means none and leaves the section readable. An archive that is
         // present but lacks sha256 drops all of java instead. The bare prefix "jre-" is already a
         // valid dir_name.
         EXPECT_FALSE(t.java.windows);
         EXPECT_EQ(t.java.dir_name, "jre-");
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = tuning::parse(c.doc);
    c.check(t);
    // Taken in every round, so a warning cannot be counted against the next case.
    auto lines = take();
    if (c.warning == nullptr) {
      // front() is evaluated only when the check fails, which is when the list has an element.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      // Fatal on purpose, as the lines below index the first element.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("WARN ")) << lines[0];
      EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
    }
  }
}

// Three broken sections give three warnings, in the order gate, memory, sync. The order written
// below does not count, since nlohmann::json keeps object keys sorted. The valid update section is
// applied despite its broken neighbours.
TEST_F(TuningTest, WarningsComeOncePerSectionInOrder) {
  json doc = {{"sync", 1}, {"gate", "x"}, {"memory", true}, {"update", {{"auto_update", false}}}};
  auto t = tuning::parse(doc);
  EXPECT_FALSE(t.update.auto_update);
  auto lines = take();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Раздел gate"), std::string::npos);
  EXPECT_NE(lines[1].find("Раздел memory"), std::string::npos);
  EXPECT_NE(lines[2].find("Раздел sync"), std::string::npos);
}

// The set may hold 1 to 40 characters: 40 are kept, while 41 or none give the default. A dot, a
// space or Cyrillic letters also reject the whole text instead of being filtered out.
TEST_F(TuningTest, NickCharsValidation) {
  struct Case {
    std::string chars;
    // True when the text must come through unchanged, false when the default set replaces it.
    bool kept;
  };
  const Case cases[] = {
      {"", false},       {std::string(41, 'a'), false},
      {"a-z.", false},   {"a-z ", false},
      {"А-Яа-я", false}, {"a-z0-9", true},
      {"_-", true},      {std::string(40, 'z'), true},
  };
  for (const auto& c : cases) {
    auto t = tuning::parse({{"launch", {{"nick_chars", c.chars}}}});
    EXPECT_EQ(t.launch.nick_chars, c.kept ? c.chars : "A-Za-z0-9_") << c.chars;
  }
}

// Here a fault costs only the field it sits in: a bad archive leaves linux unset and a bad name or
// line falls back to its own default, while the rest of the section stays.
TEST_F(TuningTest, JavaSectionRules) {
  const tuning::JavaTuning d;
  struct Case {
    json java;
    std::function<void(const tuning::JavaTuning&)> check;
  };
  // The sum mixes upper and lower case hex, 32 characters of each, to show that both are accepted.
  json good = {{"file", "java/OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.gz"},
               {"sha256", sha('A', 32) + sha('f', 32)}};
  // Changes one key in a copy of the valid archive, so that a refusal can have only one cause.
  auto with = [&](const char* key, json value) {
    json a = good;
    a[key] = std::move(value);
    return a;
  };
  // The file limit is 120 characters: "java/" with 111 letters and ".zip" is 5 + 111 + 4 = 120 and
  // passes, one letter more does not. The file must sit directly under lower-case "java/", and
  // names with ".." or ending in .tar.xz are refused. version_line passes with 200 characters but
  // not with 201 or when blank, and runtime_marker keeps its outer spaces.
  const Case cases[] = {
      {{{"linux", good}, {"dir_name", "jre-21.0_x"}},
       [&](const auto& j) {
         ASSERT_TRUE(j.linux);
         EXPECT_EQ(j.linux->sha256, sha('A', 32) + sha('f', 32));  // case kept
         EXPECT_EQ(j.dir_name, "jre-21.0_x");
       }},
      {{{"linux", json::array({"java/a.zip", sha('0')})}},
       [](const auto& j) { EXPECT_TRUE(j.linux); }},
      {{{"linux", with("sha256", sha('0', 63))}, {"dir_name", "jre-17"}},
       [](const auto& j) {
         EXPECT_FALSE(j.linux);
         EXPECT_EQ(j.dir_name, "jre-17");  // the rest of the section stays
       }},
      {{{"linux", with("sha256", sha('g'))}}, [](const auto& j) { EXPECT_FALSE(j.linux); }},
      {{{"linux", with("file", "java/sub/x.tar.gz")}},
       [](const auto& j) { EXPECT_FALSE(j.linux); }},
      {{{"linux", with("file", "java/x.tar.xz")}}, [](const auto& j) { EXPECT_FALSE(j.linux); }},
      {{{"linux", with("file", "java/..x.zip")}}, [](const auto& j) { EXPECT_FALSE(j.linux); }},
      {{{"linux", with("file", "java/")}}, [](const auto& j) { EXPECT_FALSE(j.linux); }},
      {{{"linux", with("file", "Java/x.zip")}}, [](const auto& j) { EXPECT_FALSE(j.linux); }},
      {{{"linux", with("file", "java/" + std::string(112, 'a') + ".zip")}},
       [](const auto& j) { EXPECT_FALSE(j.linux); }},
      {{{"linux", with("file", "java/" + std::string(111, 'a') + ".zip")}},
       [](const auto& j) { EXPECT_TRUE(j.linux); }},
      {{{"dir_name", "JRE-21"}}, [&](const auto& j) { EXPECT_EQ(j.dir_name, d.dir_name); }},
      {{{"dir_name", "jre-/x"}}, [&](const auto& j) { EXPECT_EQ(j.dir_name, d.dir_name); }},
      {{{"dir_name", "jre-" + std::string(21, 'a')}},
       [&](const auto& j) { EXPECT_EQ(j.dir_name, d.dir_name); }},
      {{{"version_line", "   "}},
       [&](const auto& j) { EXPECT_EQ(j.version_line, d.version_line); }},
      {{{"version_line", std::string(201, 'v')}},
       [&](const auto& j) { EXPECT_EQ(j.version_line, d.version_line); }},
      {{{"version_line", std::string(200, 'v')}},
       [](const auto& j) { EXPECT_EQ(j.version_line, std::string(200, 'v')); }},
      {{{"runtime_marker", " x "}}, [](const auto& j) { EXPECT_EQ(j.runtime_marker, " x "); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.java.dump());
    c.check(tuning::parse({{"java", c.java}}).java);
  }
  // None of the refusals above is logged, as these sections all had the right types.
  EXPECT_TRUE(take().empty());
  // Pins the length of two defaults, so an accidental edit to either text is noticed.
  EXPECT_EQ(d.version_line.size(), 40u);
  EXPECT_EQ(d.runtime_marker.size(), 18u);
}

// Before the first apply the accessors must work and return the same values as freshly built
// structs.
TEST_F(TuningTest, AccessorsGiveDefaultsUntilApplied) {
  EXPECT_EQ(tuning::get(), tuning::Tuning{});
  EXPECT_EQ(tuning::gate(), tuning::GateTuning{});
  EXPECT_EQ(tuning::java(), tuning::JavaTuning{});
  EXPECT_EQ(tuning::launch(), tuning::LaunchTuning{});
  EXPECT_EQ(tuning::text("launch.start", "def"), "def");

  tuning::apply({{"gate", {{"enabled", false}}},
                 {"launch", {{"nick_min", 5}}},
                 {"ui", {{"launch.start", "Поехали"}}}});
  EXPECT_FALSE(tuning::gate().enabled);
  EXPECT_EQ(tuning::launch().nick_min, 5u);
  // The applied document has no sync section, so the snapshot holds the default of 3 retries.
  EXPECT_EQ(tuning::read([](const tuning::Tuning& t) { return t.sync.retries; }), 3u);
  EXPECT_EQ(tuning::text(texts::kLaunchStart), "Поехали");

  // A broken lock reads as no snapshot and freezes it for writers.
  tuning::CURRENT.test_poison();
  // The snapshot had gate switched off, so true shows that the default is being returned.
  EXPECT_TRUE(tuning::gate().enabled);
  EXPECT_EQ(tuning::text(texts::kLaunchStart), texts::kLaunchStart.fallback);
  // Discards what the first apply logged, so the check below sees only the second.
  take();
  tuning::apply({{"gate", {{"enabled", false}}}});
  // The refused apply is silent too. The gate it tried to switch off stays at the default.
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(tuning::gate().enabled);
}

// The first apply logs its summary even though the values equal the defaults, because there was no
// snapshot to compare with.
TEST_F(TuningTest, ApplyLogsSummaryOnlyWhenTuningChanges) {
  tuning::apply(json::object());
  EXPECT_EQ(take(), std::vector<std::string>{
                        "INFO [Live] Настройки: гейт true, автообновление true, телеметрия true"});
  // Texts are not part of the comparison, so a document that changes only these logs nothing.
  tuning::apply({{"ui", {{"a", "b"}}}});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(tuning::text("a", "x"), "b");  // new texts installed anyway
  tuning::apply({{"sync", {{"retries", 5}}}, {"telemetry", {{"events", false}}}});
  EXPECT_EQ(take(), std::vector<std::string>{
                        "INFO [Live] Настройки: гейт true, автообновление true, телеметрия false"});
  // Each apply replaces the texts as a whole. This document had no ui section, so "a" is gone and
  // the caller's fallback returns.
  EXPECT_EQ(tuning::text("a", "x"), "x");
  tuning::apply({{"sync", {{"retries", 6}}}, {"telemetry", {{"events", false}}}});
  EXPECT_EQ(take().size(), 1u);  // any field counts, not only the summary's three
}

// The fallback is used when the key is missing, the value is blank (a no-break space counts as
// blank) or the value is not a string. A value with real content keeps its leading space. The
// strings section is consulted when there is no ui, and ui wins when both have the key.
TEST_F(TuningTest, TextLookup) {
  struct Case {
    const char* name;
    json doc;
    const char* key;
    std::string expected;
  };
  const Case cases[] = {
      {"no ui", json::object(), "k", "DEF"},
      {"ui array", {{"ui", json::array({"k"})}}, "k", "DEF"},
      {"ui string", {{"ui", "k"}}, "k", "DEF"},
      {"blank value", {{"ui", {{"k", " \t\u00A0"}}}}, "k", "DEF"},
      {"leading space kept", {{"ui", {{"k", " x"}}}}, "k", " x"},
      {"number value", {{"ui", {{"k", 5}, {"j", "y"}}}}, "k", "DEF"},
      {"case-sensitive key", {{"ui", {{"K", "x"}}}}, "k", "DEF"},
      {"strings when no ui", {{"strings", {{"k", "s"}}}}, "k", "s"},
      {"ui wins over strings", {{"ui", {{"k", "u"}}}, {"strings", {{"k", "s"}}}}, "k", "u"},
  };
  for (const auto& c : cases) {
    // Replaces the texts of the previous case, so the cases do not influence each other.
    tuning::apply(c.doc);
    EXPECT_EQ(tuning::text(c.key, "DEF"), c.expected) << c.name;
  }
}

TEST_F(TuningTest, TextWithFillsPlaceholdersInOnePass) {
  tuning::apply({{"ui", {{"t", "{error} / {error} / {other} / {{error}"}}}});
  // An unknown name stays as written. In "{{error}" the first brace opens no known name and is
  // copied, then "{error}" is filled, which gives "{x".
  EXPECT_EQ(tuning::text_with("t", "", {{"error", "x"}}), "x / x / {other} / {x");
  // An inserted value is not scanned again.
  EXPECT_EQ(tuning::text_with(texts::kMoveCopy, {{"done", "{total}"}, {"total", "9"}}),
            "Копирование: {total} / 9 файлов");
  EXPECT_EQ(tuning::text_with(texts::kNickLength, {{"min", "3"}, {"max", "16"}}),
            "Ник должен быть длиной от 3 до 16 символов");
  // The key has no text, so the fallback is filled. "{b" is never closed and stays, although a
  // value for b is given.
  EXPECT_EQ(tuning::text_with("none", "{a}{b", {{"a", "1"}, {"b", "2"}}), "1{b");
}

// The first argument is the wanted id and the second the stored one. An empty wanted id never asks
// for a check, and an empty stored one means that the id has not been handled yet. The line break
// after a stored id does not make it differ.
TEST(TuningForceVerify, Due) {
  EXPECT_FALSE(tuning::force_verify_due("", "anything"));
  EXPECT_FALSE(tuning::force_verify_due("2026-05", "2026-05\n"));
  EXPECT_TRUE(tuning::force_verify_due("2026-05", "2026-06"));
  EXPECT_TRUE(tuning::force_verify_due("2026-05", ""));
  EXPECT_TRUE(tuning::force_verify_due(" a", " a"));  // only the stored text is trimmed
}

TEST(TuningTexts, TableHasEveryKeyOnceWithItsPlaceholders) {
  std::set<std::string_view> keys;
  for (const auto& k : texts::kAll) {
    // insert reports false in second for a key that is already in the set, which exposes a
    // duplicate.
    EXPECT_TRUE(keys.insert(k.key).second) << "twice: " << k.key;
    EXPECT_FALSE(k.fallback.empty()) << k.key;
  }
  // Adding or removing a text means changing this number as well.
  EXPECT_EQ(keys.size(), 78u);
  // Lists the texts that take values, with the names in the order in which they appear. A key that
  // is not listed here must have no placeholder at all, so a new one needs an entry.
  const std::pair<std::string_view, std::vector<std::string_view>> placeholders[] = {
      {"error.java_unpack", {"error"}},    {"error.sync", {"error"}},
      {"error.libraries", {"error"}},      {"error.spawn", {"error"}},
      {"error.migrate", {"error"}},        {"update.download_error", {"error"}},
      {"update.bad_signature", {"error"}}, {"update.install_error", {"error"}},
      {"error.gate_refused", {"reason"}},  {"launch.gate_failed", {"reason"}},
      {"move.copy", {"done", "total"}},    {"move.verify", {"done", "total"}},
      {"update.latest", {"version"}},      {"nick.length", {"min", "max"}},
      {"nick.chars", {"chars"}},           {"gate.unreachable", {"attempts", "error"}},
      {"reset.root_refused", {"dir"}},     {"reset.done_kept", {"count"}},
      {"reset.done_left", {"names"}},      {"reset.home_refused", {"dir"}},
  };
  for (const auto& k : texts::kAll) {
    // Stays empty for a key without an entry above.
    std::vector<std::string_view> expected;
    for (const auto& [key, names] : placeholders) {
      if (key == k.key) expected = names;
    }
    // Collects the name after each opening brace, repeats included. With "{" at 5 and "}" at 10
    // the length is 10 - 5 - 1 = 4, the four letters between them. An unclosed brace would take
    // the rest of the text and fail the comparison.
    std::vector<std::string_view> found;
    for (std::size_t i = k.fallback.find('{'); i != std::string_view::npos;
         i = k.fallback.find('{', i + 1)) {
      found.push_back(k.fallback.substr(i + 1, k.fallback.find('}', i) - i - 1));
    }
    EXPECT_EQ(found, expected) << k.key;
  }
}
