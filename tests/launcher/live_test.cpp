/*
 * Tests how signed live documents are checked, fetched from mirrors, cached on disk and put into
 * force. The LiveFetch tests publish documents on a loopback operator, refresh through the app
 * command, then look at the returned revision, the two files, the log lines and the tuning in
 * force. Two rules run through them: a revision below the highest one seen is refused, and the
 * cache file is written before the stored maximum. The last test kills a writer process at random
 * moments and checks that its files still obey both.
 */
#include "launcher/live.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/log.hpp"
#include "launcher/config.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/tuning.hpp"
#include "support/fake_app.hpp"
#include "support/operator.hpp"
#include "support/planted.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace live = brevanto::launcher::live;
namespace tuning = brevanto::launcher::tuning;
namespace config = brevanto::launcher::config;
namespace gate_base = brevanto::launcher::gate_base;
namespace blog = brevanto::log;
using brevanto::test::FakeApp;
using brevanto::test::HangGuard;
using brevanto::test::Operator;
using brevanto::test::Plant;
using brevanto::test::plant_name;
using brevanto::test::read_file;
using brevanto::test::Reply;
using brevanto::test::signature_doc;
using brevanto::test::TempHome;
using brevanto::test::TestKey;

namespace {

// The signature covers the exact bytes of the body, so the two must be built from the same string.
live::SignedLive signed_copy(const std::string& body, TestKey key = TestKey::ContentPrimary) {
  return {body, signature_doc(key, body)};
}

TEST(LiveVerify, ReadsAVerifiedDocumentAndKeepsUnknownKeysInTheValue) {
  // The spaces around the object are part of the signed text and must not stop the parsing. The
  // section is called "strings" here, yet it is read back through live.ui.
  const std::string body = R"( {"schema":"live/1","revision":9,"settings":{"enable_news":false},
    "endpoints":{"gate":"https://gate.example.test"},"mirrors":{"live":["https://a/live.json"]},
    "strings":{"launch.start":"Старт"},"notice":{"v":1},"memory":{"max_mb":9000},"page":[1]} )";
  auto doc = signed_copy(body).verify();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->live.revision, 9u);
  EXPECT_EQ(doc->live.ui.at("launch.start"), "Старт");
  EXPECT_EQ(doc->live.endpoints.at("gate"), "https://gate.example.test");
  EXPECT_EQ(doc->live.mirror_list("live"), std::vector<std::string>{"https://a/live.json"});
  EXPECT_TRUE(doc->live.mirror_list("news").empty());
  EXPECT_EQ(doc->live.notice, nlohmann::json({{"v", 1}}));
  EXPECT_EQ(doc->value["memory"]["max_mb"], 9000);
  EXPECT_EQ(doc->value["page"], nlohmann::json::array({1}));

  // The reserve content key verifies as well.
  EXPECT_TRUE(signed_copy(body, TestKey::ContentReserve).verify());
}

TEST(LiveVerify, RefusesWhatMustNotBeTrusted) {
  const std::string good = R"({"revision":3,"ui":{"a":"b"}})";
  struct Case {
    const char* what;
    live::SignedLive copy;
  };
  // The first three rows fail on the signature. The others carry a good content-key signature, so
  // only their contents can be the reason for the refusal.
  std::vector<Case> cases = {
      {"signed by a release key", signed_copy(good, TestKey::ReleasePrimary)},
      {"body changed after signing", {good + " ", signature_doc(TestKey::ContentPrimary, good)}},
      {"signature document unreadable", {good, "{"}},
      {"ui and strings both given", signed_copy(R"({"ui":{"a":"b"},"strings":{"c":"d"}})")},
      {"a key given twice", signed_copy(R"({"revision":1,"revision":2,"ui":{"a":"b"}})")},
      {"all required sections empty",
       signed_copy(R"({"revision":4,"settings":{},"ui":{},"mirrors":{},"links":{"x":"y"}})")},
      {"no required section at all", signed_copy(R"({"revision":4})")},
      {"negative revision", signed_copy(R"({"revision":-1,"ui":{"a":"b"}})")},
      {"fractional revision", signed_copy(R"({"revision":1.5,"ui":{"a":"b"}})")},
      {"revision beyond 32 bits", signed_copy(R"({"revision":4294967296,"ui":{"a":"b"}})")},
      {"revision as text", signed_copy(R"({"revision":"5","ui":{"a":"b"}})")},
      {"text after the value", signed_copy(good + " x")},
      {"ui entry not a text", signed_copy(R"({"ui":{"a":1}})")},
      {"mirror list not a list", signed_copy(R"({"mirrors":{"live":"https://a/live.json"}})")},
      {"not JSON", signed_copy("revision: 3")},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.copy.verify()) << c.what;

  // Each section alone satisfies the non-empty rule.
  for (const char* body :
       {R"({"settings":{"a":null}})", R"({"ui":{"a":""}})", R"({"mirrors":{"live":[]}})",
        R"({"revision":4294967295,"ui":{"a":"b"}})"}) {
    // An entry with a null, an empty text or an empty list still makes its section non-empty. The
    // last body also holds the largest revision allowed, 4294967295, one below the value refused
    // above.
    EXPECT_TRUE(signed_copy(body).verify()) << body;
  }
}

TEST(LiveMirrors, OnlyLiveUrls) {
  struct Case {
    const char* url;
    bool kept;
  };
  // The query is cut off before the file name is compared, so "x?/live.json" has the path "/x" and
  // fails. Case does not matter, but a fragment is not cut off: "live.json#top" fails.
  const Case cases[] = {
      {"https://a.test/live.json", true},
      {"https://a.test/LIVE.JSON?x=1&y=2", true},
      {"https://a.test/dir/Live.Json?", true},
      {"https://a.test/live.json#top", false},
      {"https://a.test/live.json.bak", false},
      {"https://a.test/news.json", false},
      {"https://a.test/notlive.json", false},
      {"https://a.test/x?/live.json", false},
      {"live.json", false},
      {"", false},
  };
  std::vector<std::string> candidates;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(live::is_live_url(c.url), c.kept) << c.url;
    candidates.emplace_back(c.url);
    if (c.kept) expected.emplace_back(c.url);
  }
  // The filter keeps the order of its input, which matters because the mirror order decides whose
  // copy wins.
  EXPECT_EQ(live::only_live_urls(candidates), expected);
}

TEST(LiveMirrors, BuiltInDefaultsInOrder) {
  EXPECT_EQ(
      live::default_mirrors(),
      (std::vector<std::string>{
          "https://dl.brevanto.test/live.json",
          "https://raw.codehost.test/fennowisp-dev/lirenta-launcher-minecraft/main/live.json"}));
}

TEST(LiveMaxRevision, ParsesDecimalDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // Outer whitespace, one leading plus and leading zeros are accepted. A number past 32 bits gives
  // no value instead of wrapping round, so 4294967296 cannot turn into revision 0.
  const Case cases[] = {
      {"12", 12u},
      {"  12\n", 12u},
      {"\t+7 ", 7u},
      {"0", 0u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-3", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"12a", std::nullopt},
      {"abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(live::parse_revision(c.text), c.value) << c.text;
}

// ---------------------------------------------------------------------------
// Against the loopback operator, in a temporary home.

constexpr std::string_view kDl = "dl.brevanto.test";
constexpr std::string_view kRaw = "raw.codehost.test";
constexpr std::string_view kRawPath = "/fennowisp-dev/lirenta-launcher-minecraft/main/live.json";

// Builds a body whose text names its revision, so a test can tell which copy is in force. Doubled
// braces are literal ones for fmt. The extra part goes in after the "ui" object and must begin
// with its own comma.
std::string doc(std::uint32_t revision, std::string_view extra = "") {
  return fmt::format(R"({{"revision":{},"ui":{{"launch.start":"Редакция {}"}}{}}})", revision,
                     revision, extra);
}

void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Gives each test a temporary home, an app and an operator of its own, and clears the state that
// outlives a test. Members are built in the order they are declared, so the home exists before the
// app and the operator, and goes away after them.
class LiveFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    live::testing::reset();
    tuning::CURRENT.test_reset();
    gate_base::GATE_BASE.test_reset();
    // The clock moves only through advance(), so the one-minute limit can be tested to the second
    // without waiting.
    live::testing::set_clock([this] { return start_ + std::chrono::seconds(offset_s_.load()); });
    blog::set_capture([this](blog::Level level, std::string_view, std::string_view message) {
      std::lock_guard lock(mu_);
      if (level >= blog::Level::Info) lines_.emplace_back(message);
    });
  }
  // Both callbacks capture this fixture, so they are removed while its members still exist.
  void TearDown() override {
    blog::set_capture({});
    live::testing::set_clock({});
  }

  void advance(std::chrono::seconds d) { offset_s_ += d.count(); }

  // Serves the body at the path and its signature at the same path with ".sig" added. Publishing
  // again replaces both. The delay applies to the body alone.
  void publish(std::string_view host, std::string_view path, const std::string& body,
               TestKey key = TestKey::ContentPrimary, std::chrono::milliseconds delay = 0ms) {
    Reply r = Reply::text(body);
    r.delay = delay;
    op_.route(host, path, r);
    op_.route(host, std::string(path) + ".sig", Reply::text(signature_doc(key, body)));
  }
  // Publishes on the download host only; the raw host has no document unless a test adds one.
  void publish(const std::string& body, std::chrono::milliseconds delay = 0ms) {
    publish(kDl, "/live.json", body, TestKey::ContentPrimary, delay);
  }

  // Requests of the document itself to each built-in mirror.
  std::size_t rounds() const { return op_.count(kDl, "/live.json"); }

  fs::path dir() const { return home_.config() / "com.corvalen.brevanto"; }
  fs::path cache_file() const { return dir() / "live_signed.json"; }
  fs::path max_file() const { return dir() / "live_max_revision"; }

  // Gives 0 when the command returns null, so a refusal with nothing cached cannot be mistaken for
  // a real revision as long as tests publish from 1 up.
  std::uint32_t refreshed_revision() {
    auto body = live::cmd_refresh_live(app_);
    return body.is_object() ? body.value("revision", 0u) : 0u;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Compares the whole line, so any change in the wording of a message fails the tests that look
  // for it.
  bool logged(std::string_view line) {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  TempHome home_;
  FakeApp app_;
  Operator op_;
  const live::Clock::time_point start_ = live::Clock::now();
  // Atomic because the concurrent test reads the clock from several threads.
  std::atomic<long long> offset_s_{0};
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(LiveFetch, OlderRevisionIsRefusedAndChangesNothing) {
  publish(doc(9, R"(,"memory":{"max_mb":9000})"));
  EXPECT_EQ(refreshed_revision(), 9u);
  EXPECT_EQ(read_file(max_file()), "9");
  const std::string cache_before = read_file(cache_file());
  EXPECT_TRUE(cache_before.starts_with("{\n  \"body\": ")) << cache_before;
  EXPECT_FALSE(cache_before.ends_with("\n"));

  publish(doc(7, R"(,"memory":{"max_mb":7000})"));
  // The first copy is fresh for a minute. Without this step the second refresh would send no
  // request and the older document would not be seen at all.
  advance(60s);
  // The refresh still succeeds: it answers with the copy it already holds, not with the refused
  // one. The checks below make sure that neither file, nor the memory limit, nor the texts took
  // anything from revision 7.
  EXPECT_EQ(refreshed_revision(), 9u);
  EXPECT_EQ(rounds(), 2u);
  EXPECT_TRUE(logged("[Live] Редакция 7 старше уже виденной 9, откат не принят"));
  EXPECT_EQ(live::cached(app_)->body, doc(9, R"(,"memory":{"max_mb":9000})"));
  EXPECT_EQ(read_file(cache_file()), cache_before);
  EXPECT_EQ(read_file(max_file()), "9");
  EXPECT_EQ(tuning::get().memory.max_mb, 9000u);
  EXPECT_EQ(tuning::text("launch.start", "x"), "Редакция 9");
}

TEST_F(LiveFetch, EqualRevisionReplacesTheCopyButNotTheMaximum) {
  // The odd spacing is a marker. It parses as 5, and if the file were rewritten it would hold a
  // bare "5", so the last check can tell whether the file was touched.
  write(max_file(), " 5\n");
  publish(doc(5, R"(,"links":{"a":"first"})"));
  EXPECT_EQ(refreshed_revision(), 5u);
  publish(doc(5, R"(,"links":{"a":"second"})"));
  advance(61s);
  // An equal revision is not a rollback, so 5 after 5 is accepted and its new links replace the
  // old ones.
  EXPECT_EQ(refreshed_revision(), 5u);
  EXPECT_EQ(live::cached(app_)->body, doc(5, R"(,"links":{"a":"second"})"));
  auto file = brevanto::record::read<live::SignedLive>(read_file(cache_file()));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, doc(5, R"(,"links":{"a":"second"})"));
  EXPECT_EQ(read_file(max_file()), " 5\n");  // never rewritten

  // A higher one raises it, in its own format.
  publish(doc(6));
  advance(60s);
  EXPECT_EQ(refreshed_revision(), 6u);
  EXPECT_EQ(read_file(max_file()), "6");
}

TEST_F(LiveFetch, CacheOlderThanTheStoredMaximumIsNotUsedAtStart) {
  const std::string body = doc(3, R"(,"memory":{"max_mb":9000})");
  live::SignedLive copy{body, signature_doc(TestKey::ContentPrimary, body)};
  write(cache_file(), brevanto::record::write_pretty(copy));
  write(max_file(), "5");
  // The cached copy is signed correctly; it is refused only because 3 is below the stored 5. The
  // tuning then stays at its built-in values, as the checks below show.
  EXPECT_FALSE(live::apply_cached(app_));
  EXPECT_TRUE(live::cmd_get_live(app_).is_null());
  EXPECT_TRUE(logged("[Live] Сохранённая редакция 3 старше уже виденной, не принята"));
  EXPECT_EQ(tuning::get().memory.max_mb, 12288u);
  EXPECT_EQ(tuning::text("launch.start", "по умолчанию"), "по умолчанию");
}

TEST_F(LiveFetch, StoredMaximumText) {
  const std::string body = doc(3);
  write(cache_file(), brevanto::record::write_pretty(
                          live::SignedLive{body, signature_doc(TestKey::ContentPrimary, body)}));
  struct Case {
    const char* text;
    std::uint32_t read;
  };
  // The cached copy has revision 3, so it is applied when the number read is 3 or less. "  12\n"
  // reads as 12 and blocks it; "12 ab" is no number, reads as 0 and lets it through.
  for (const Case& c : {Case{"  12\n", 12}, Case{"+2", 2}, Case{"3", 3}, Case{"-5", 0},
                        Case{"12 ab", 0}, Case{"abc", 0}, Case{"", 0}}) {
    write(max_file(), c.text);
    // The "+2" row applies revision 3, yet the "-5" row after it must read 0, so this function
    // answers from the file and not from what the run has seen.
    EXPECT_EQ(live::max_seen_revision(app_), c.read) << c.text;
    EXPECT_EQ(live::apply_cached(app_).has_value(), c.read <= 3) << c.text;
  }
  fs::remove(max_file());
  EXPECT_EQ(live::max_seen_revision(app_), 0u);

  // Unreadable as a number counts as 0, and the first acceptance above 0
  // writes it anew (with no cached copy, whose revision counts as seen).
  fs::remove(cache_file());
  live::testing::reset();
  write(max_file(), "letters");
  publish(doc(1));
  EXPECT_EQ(refreshed_revision(), 1u);
  EXPECT_EQ(read_file(max_file()), "1");
}

TEST_F(LiveFetch, RefusedCopiesAreNeitherStoredNorApplied) {
  for (const std::string& body :
       {std::string(R"({"revision":2,"ui":{"a":"b"},"strings":{"c":"d"}})"),
        std::string(
            R"({"revision":2,"settings":{},"ui":{},"mirrors":{},"memory":{"max_mb":9000}})")}) {
    publish(body);
    EXPECT_TRUE(live::cmd_refresh_live(app_).is_null()) << body;
    advance(60s);
  }
  // The body is good and only the key is wrong: a release key must not vouch for live content.
  publish(kDl, "/live.json", doc(2), TestKey::ReleasePrimary);
  EXPECT_TRUE(live::cmd_refresh_live(app_).is_null());
  EXPECT_EQ(rounds(), 3u);
  EXPECT_FALSE(fs::exists(cache_file()));
  EXPECT_FALSE(fs::exists(max_file()));
  // The snapshot pointer is null until something is applied, so this shows that the 9000 in the
  // second body was never put into force.
  EXPECT_FALSE(tuning::CURRENT.read([](const tuning::Snapshot* s) { return s != nullptr; }));
}

TEST_F(LiveFetch, OneRoundPerMinuteWhileTheCopyIsFresh) {
  publish(doc(4, R"(,"endpoints":{"gate":"https://gate.brevanto.test/"})"));
  EXPECT_EQ(refreshed_revision(), 4u);
  EXPECT_EQ(rounds(), 1u);
  EXPECT_EQ(op_.count(kRaw, kRawPath), 1u);  // both built-in mirrors, asked at once
  EXPECT_EQ(gate_base::GATE_BASE.get(), "https://gate.brevanto.test");

  // Still fresh: no request, but the copy is applied and the gate set again.
  gate_base::GATE_BASE.test_reset();
  tuning::CURRENT.test_reset();
  // At 59 seconds the copy is still fresh; one second more makes 60, and the next refresh asks the
  // mirrors again.
  advance(59s);
  EXPECT_EQ(refreshed_revision(), 4u);
  EXPECT_EQ(rounds(), 1u);
  EXPECT_EQ(gate_base::GATE_BASE.get(), "https://gate.brevanto.test");
  EXPECT_EQ(tuning::text("launch.start", "x"), "Редакция 4");

  advance(1s);
  EXPECT_EQ(refreshed_revision(), 4u);
  EXPECT_EQ(rounds(), 2u);
}

// The one test that waits out the real minute.
TEST_F(LiveFetch, RealTimeCopyStaysFreshForAMinute) {
  // Puts the real clock back, so this test also covers the path that the settable clock replaces
  // in the others.
  live::testing::set_clock({});
  publish(doc(4));
  EXPECT_EQ(refreshed_revision(), 4u);
  EXPECT_EQ(refreshed_revision(), 4u);
  EXPECT_EQ(rounds(), 1u);
  std::this_thread::sleep_for(live::kFreshFor + 500ms);
  EXPECT_EQ(refreshed_revision(), 4u);
  EXPECT_EQ(rounds(), 2u);
}

TEST_F(LiveFetch, ConcurrentCallersShareOneFetch) {
  // The delay keeps the first fetch under way while the other callers arrive, so they have
  // something to share.
  publish(doc(8), 150ms);
  std::latch go(10);
  std::vector<std::uint32_t> got(10);
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      // Nobody goes on until all ten threads are here, which makes their calls overlap as far as
      // possible.
      go.arrive_and_wait();
      // Each thread writes its own element, so the vector needs no lock.
      got[i] = refreshed_revision();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(got, std::vector<std::uint32_t>(10, 8u));
  EXPECT_EQ(rounds(), 1u);
  EXPECT_EQ(op_.count(kRaw, kRawPath), 1u);
}

TEST_F(LiveFetch, AcceptedTuningIsInForceAtOnce) {
  publish(R"({"revision":3,"ui":{"launch.start":"Поехали"},"memory":{"max_mb":9000}})");
  EXPECT_EQ(refreshed_revision(), 3u);
  EXPECT_EQ(config::get_memory_info().max_mb, 9000u);
  EXPECT_EQ(tuning::text("launch.start", "Играть"), "Поехали");
}

TEST_F(LiveFetch, MirrorsOfTheAcceptedCopyComeFirst) {
  // Only the second and the last entry are usable: the others are plain http, carry a fragment or
  // name another file. The last one is also a built-in mirror, so the merged list must hold it
  // once.
  const std::string remote = R"(,"mirrors":{"live":[
      "http://plain.brevanto.test/live.json",
      "https://m.brevanto.test/LIVE.JSON?v=2",
      "https://m.brevanto.test/live.json#top",
      "https://m.brevanto.test/other.json",
      "https://raw.codehost.test/fennowisp-dev/lirenta-launcher-minecraft/main/live.json"]})";
  publish(doc(2, remote));
  EXPECT_EQ(refreshed_revision(), 2u);

  // Every usable mirror carries a copy; the first in list order wins.
  publish("m.brevanto.test", "/LIVE.JSON", doc(3, remote));
  publish(kRaw, kRawPath, doc(4, remote));
  publish(doc(5, remote));
  advance(60s);
  // The mirrors offer 3, 4 and 5 in list order, and 3 is taken. The order decides, not the highest
  // revision.
  EXPECT_EQ(refreshed_revision(), 3u);
  EXPECT_EQ(op_.count("m.brevanto.test", "/LIVE.JSON"), 1u);
  // The mirror's own query is kept in front, and the request adds its parameters after an "&".
  EXPECT_EQ(op_.requests("m.brevanto.test", "/LIVE.JSON").at(0).query.substr(0, 4), "v=2&");
  EXPECT_EQ(op_.count("plain.brevanto.test", "/live.json"), 0u);
  EXPECT_EQ(op_.count("m.brevanto.test", "/live.json"), 0u);
  EXPECT_EQ(op_.count("m.brevanto.test", "/other.json"), 0u);
  EXPECT_EQ(op_.count(kRaw, kRawPath), 2u);  // once in each round, never twice in one

  // Without the first, the raw host (in the remote position) beats the download host.
  op_.route("m.brevanto.test", "/LIVE.JSON", Reply::text("gone", 404));
  advance(60s);
  // With the first mirror answering 404, the next in order gives 4, although the download host
  // still offers 5.
  EXPECT_EQ(refreshed_revision(), 4u);
  EXPECT_TRUE(
      logged("[Live] live.json с https://raw.codehost.test/fennowisp-dev/"
             "lirenta-launcher-minecraft/main/live.json · ключ content-2026-09 · "
             "редакция 4 · строк 1 · настроек 0"));
}

TEST_F(LiveFetch, FailedMaximumWriteKeepsRollbackClosedForTheRun) {
  // A directory at this path makes the maximum fail to read and to write, while the cache file
  // beside it still works.
  fs::create_directories(max_file());  // neither readable nor replaceable
  publish(doc(9));
  EXPECT_EQ(refreshed_revision(), 9u);
  publish(doc(7));
  advance(60s);
  // No maximum is on disk, so it is the 9 seen in this run that refuses 7.
  EXPECT_EQ(refreshed_revision(), 9u);
  EXPECT_TRUE(logged("[Live] Редакция 7 старше уже виденной 9, откат не принят"));
}

TEST_F(LiveFetch, ALostMaximumWriteCannotReopenAnOlderRevisionAtTheNextStart) {
  // The run before was killed between the cache write and the maximum's.
  const std::string body = doc(10);
  // Leaves the state of such a kill: the cache already holds 10 while the maximum still says 5.
  write(cache_file(), brevanto::record::write_pretty(
                          live::SignedLive{body, signature_doc(TestKey::ContentPrimary, body)}));
  write(max_file(), "5");
  ASSERT_TRUE(live::apply_cached(app_));
  EXPECT_EQ(read_file(max_file()), "10");  // the stored maximum caught up

  // 7 is above the old stored 5 but below the cached 10. It would be accepted if the cached
  // revision did not count as seen.
  publish(doc(7));
  EXPECT_EQ(refreshed_revision(), 10u);
  EXPECT_TRUE(logged("[Live] Редакция 7 старше уже виденной 10, откат не принят"));
  EXPECT_EQ(live::cached(app_)->body, body);

  // Also when the maximum cannot be written at all: the run holds the line.
  live::testing::reset();
  fs::remove(max_file());
  fs::create_directories(max_file());
  ASSERT_TRUE(live::apply_cached(app_));
  advance(60s);
  EXPECT_EQ(refreshed_revision(), 10u);
}

TEST_F(LiveFetch, PlantedCacheFilesAreSkippedWithoutWaiting) {
  for (Plant p : brevanto::test::kPlants) {
    SCOPED_TRACE(plant_name(p));
    // Starts each kind of plant with nothing in memory, so the answers can come only from the
    // files.
    live::testing::reset();
    brevanto::test::plant(cache_file(), p);
    brevanto::test::plant(max_file(), p);
    // Reading some kinds of planted entry could block for ever; the guard covers the calls up to
    // the end of this loop pass.
    HangGuard guard("the live caches over a " + std::string(plant_name(p)));
    EXPECT_EQ(live::max_seen_revision(app_), 0u);
    EXPECT_FALSE(live::apply_cached(app_));
    // The entries must be left as they were, not removed or replaced while being skipped.
    EXPECT_TRUE(brevanto::test::still_planted(cache_file(), p));
    EXPECT_TRUE(brevanto::test::still_planted(max_file(), p));
  }
  // A valid copy in a file larger than any real one is not read either.
  const std::string body = doc(3);
  // Spaces after a JSON value do no harm to the parsing, so the size is the only reason to refuse
  // this file.
  write(cache_file(), brevanto::record::write_pretty(
                          live::SignedLive{body, signature_doc(TestKey::ContentPrimary, body)}) +
                          std::string(brevanto::files::kMaxWholeFile, ' '));
  // A planted maximum may be left from the loop. It is removed so that it cannot be the cause of
  // the refusal.
  fs::remove_all(max_file());
  EXPECT_FALSE(live::apply_cached(app_));
}

TEST_F(LiveFetch, LinksPlantedAtTheTemporaryFilesAreNotFollowed) {
  const fs::path victim = home_.home() / "victim";
  write(victim, "precious");
  fs::create_directories(dir());
  // If a write opened its temporary file through the link, the text would land in the victim file,
  // which is compared below.
  fs::create_symlink(victim, dir() / "live_signed.json.tmp");
  fs::create_symlink(victim, dir() / "live_max_revision.json.tmp");
  publish(doc(4));
  EXPECT_EQ(refreshed_revision(), 4u);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(max_file()), "4");
  // Drops the copy in memory, so the next line proves that the cache file itself was written
  // properly.
  live::testing::reset();
  EXPECT_EQ(live::cached(app_)->body, doc(4));
}

TEST_F(LiveFetch, NoDocumentAnywhere) {
  EXPECT_TRUE(live::cmd_get_live(app_).is_null());
  EXPECT_TRUE(live::cmd_refresh_live(app_).is_null());
  EXPECT_EQ(rounds(), 1u);
  EXPECT_EQ(op_.count(kRaw, kRawPath), 1u);
  EXPECT_FALSE(live::cached(app_));
  // Nothing accepted: the next call asks again.
  EXPECT_TRUE(live::cmd_refresh_live(app_).is_null());
  // A failed round does not start the one-minute wait: the clock has not moved, yet a second round
  // goes out.
  EXPECT_EQ(rounds(), 2u);
}

TEST_F(LiveFetch, GetLiveAppliesTheCachedCopy) {
  publish(doc(2, R"(,"memory":{"max_mb":9000})"));
  ASSERT_EQ(refreshed_revision(), 2u);
  // A new run: only the files are left.
  live::testing::reset();
  tuning::CURRENT.test_reset();
  auto body = live::cmd_get_live(app_);
  EXPECT_EQ(body.value("revision", 0), 2);
  EXPECT_EQ(config::get_memory_info().max_mb, 9000u);
  // Still the one round from the first refresh: reading the cached copy sends no request.
  EXPECT_EQ(rounds(), 1u);
}

TEST_F(LiveFetch, BrokenSnapshotLockGivesNothing) {
  publish(doc(2));
  ASSERT_EQ(refreshed_revision(), 2u);
  // Revision 2 is still on disk, but with the lock broken both calls give nothing and do not fall
  // back to the file.
  live::testing::poison();
  EXPECT_FALSE(live::cached(app_));
  EXPECT_TRUE(live::cmd_refresh_live(app_).is_null());
}

// ---------------------------------------------------------------------------
// Killed while accepting: a child accepts documents as fast as it can and is
// killed at a random moment; what it leaves must be what the next start reads.

#ifdef LIVE_WRITER
extern "C" char** environ;

// Where the writer's run time is counted from: its "ready" line (a kill can
// then land in the first acceptance) or its first acceptance. A start-up
// slowed by a busy machine counts in neither.
enum class CountFrom { Ready, FirstAcceptance };

// Runs the writer from `first` for about `run_for`, then kills it; gives the
// highest revision it reported as accepted (0 when none) and its wait status.
std::pair<std::uint32_t, int> run_writer_and_kill(std::uint32_t first,
                                                  std::chrono::milliseconds run_for,
                                                  CountFrom from) {
  int fds[2];
  // Close-on-exec keeps the two original ends out of the child, which gets only the duplicate on
  // its standard output. The parent closes its own write end after the spawn; otherwise the pipe
  // would never report its end and the reads after the kill would run into their timeout.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string program = LIVE_WRITER;
  std::string arg = std::to_string(first);
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = -1;
  // Passing environ gives the child the environment of this process as it stands at the call.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn");

  std::string out;
  bool closed = false;
  // Gives true only when bytes arrived. A timeout and the end of the pipe both give false, and the
  // closed flag tells them apart.
  auto read_some = [&](int timeout_ms) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      closed = true;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  // For FirstAcceptance a second complete line must follow "ready", which is the first revision
  // reported.
  const std::string ready = "ready\n";
  auto started = [&] {
    if (!out.starts_with(ready)) return false;
    return from == CountFrom::Ready || out.find('\n', ready.size()) != std::string::npos;
  };
  // A quiet second of a slow start is no reason to stop waiting.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!started() && !closed && std::chrono::steady_clock::now() < limit) read_some(1000);
  const auto until = std::chrono::steady_clock::now() + run_for;
  while (std::chrono::steady_clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // The time left can drop to zero or below between the loop check and here. A negative timeout
    // would make poll wait without limit, so at least 1 ms is passed.
    read_some(static_cast<int>(std::max<long long>(1, left.count())));
  }
  ::kill(pid, SIGKILL);
  // Lines written before the kill are still in the pipe. Without this drain the highest reported
  // revision would come out too low.
  while (read_some(5000)) {
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);

  std::uint32_t accepted = 0;
  std::size_t pos = out.starts_with(ready) ? ready.size() : 0;
  while (true) {
    auto nl = out.find('\n', pos);
    if (nl == std::string::npos) break;  // a line cut by the kill
    // With "ready", 5 and 6 on full lines and a final "7" without its newline, the result is 6.
    accepted = std::max<std::uint32_t>(accepted, std::stoul(out.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  return {accepted, status};
}

TEST(LiveCrash, KilledWhileAcceptingLeavesCachesTheNextStartReads) {
  TempHome home;
  FakeApp app;
  const fs::path dir = home.config() / "com.corvalen.brevanto";
  const unsigned seed = std::random_device{}();
  // Prints the seed with any failure, so the same run lengths can be tried again.
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> run_ms(0, 250);

  std::uint32_t accepted = 0;  // the highest revision any child reported
  std::uint32_t next = 1;
  int rounds_with_acceptance = 0;
  for (int round = 0; round < 16; ++round) {
    // Every other round lets the writer accept once before the clock runs.
    auto [reported, status] =
        run_writer_and_kill(next, std::chrono::milliseconds(run_ms(rng)),
                            round % 2 == 0 ? CountFrom::Ready : CountFrom::FirstAcceptance);
    // The writer exits with a code of its own when an acceptance goes wrong, so any end other than
    // our kill is a failure.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself: " << status;
    if (reported >= next) ++rounds_with_acceptance;
    accepted = std::max(accepted, reported);
    // The kill came before the first cache file was complete, so there is nothing to check and the
    // next round starts from the same revision.
    if (accepted == 0 && !fs::exists(dir / "live_signed.json")) continue;

    // The next start: nothing in memory, only the files.
    live::testing::reset();
    const std::string text = read_file(dir / "live_signed.json");
    auto file = brevanto::record::read<live::SignedLive>(text);
    ASSERT_TRUE(file) << "torn cache: " << text.size() << " bytes";
    auto doc = file->verify();
    ASSERT_TRUE(doc);
    // It may be higher than the reported one: the kill can land after the cache write and before
    // the line is printed.
    EXPECT_GE(doc->live.revision, accepted);
    // The maximum may be missing, since a kill can fall between the first cache write and the
    // first write of the maximum.
    if (fs::exists(dir / "live_max_revision")) {
      const std::string max_text = read_file(dir / "live_max_revision");
      auto max = live::parse_revision(max_text);
      ASSERT_TRUE(max) << "torn maximum: '" << max_text << "'";
      EXPECT_EQ(max_text, std::to_string(*max));
      // The cache is written first, so the maximum may lag behind it but must not be ahead. A
      // higher maximum would make the next start refuse its own cache.
      EXPECT_LE(*max, doc->live.revision);
    }
    auto applied = live::apply_cached(app);
    ASSERT_TRUE(applied);
    EXPECT_GE(applied->value("revision", 0u), accepted);
    // Continues above what the files hold, so the next writer's first document is not refused as a
    // rollback.
    next = doc->live.revision + 1;
  }
  // Guards against an empty success in which each writer was killed before it accepted anything.
  EXPECT_GT(rounds_with_acceptance, 0);
}
#endif

}  // namespace
