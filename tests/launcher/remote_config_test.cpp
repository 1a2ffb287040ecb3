/*
 * Pins down how the launcher's remote settings are parsed, merged, cached and fetched. The first
 * tests are pure: cache text goes through read_remote_config, and document text goes through
 * live::Live into remote_config_from, with the result compared to the defaults plus the expected
 * changes. The fixture tests run the same rules end to end. A signed live.json served by a
 * loopback operator is fetched, merged, written to the cache file and its gate address handed to
 * GATE_BASE, while get_remote_config only reads that file. Those modules keep process-wide state,
 * so the fixture resets it before each test.
 */
#include "launcher/remote_config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/log.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/live.hpp"
#include "launcher/tuning.hpp"
#include "support/fake_app.hpp"
#include "support/operator.hpp"
#include "support/planted.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

namespace fs = std::filesystem;
namespace config = brevanto::launcher::config;
namespace live = brevanto::launcher::live;
namespace gate_base = brevanto::launcher::gate_base;
namespace blog = brevanto::log;
using brevanto::test::HangGuard;
using brevanto::test::Plant;
using brevanto::test::read_file;
using brevanto::test::Reply;
using config::RemoteConfig;
using Strings = std::vector<std::string>;

namespace {

// A parse failure is reported but not fatal: the caller then gets an empty Live, so the result is
// never dereferenced while it holds an error.
live::Live reading(std::string_view body) {
  auto r = brevanto::record::read<live::Live>(body);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : live::Live{};
}

// The document has to parse as a Live first, or reading() fails the test. Bad values such as port
// 70000 therefore pass that step and are turned down in the merge.
RemoteConfig merged(std::string_view body) {
  return config::remote_config_from(reading(body));
}

// The expected text fixes the order of the fields as well as their values. Order matters because a
// cache may also be a plain array, whose entries are assigned by position.
TEST(RemoteConfigRecord, DefaultsAndDeclarationOrder) {
  RemoteConfig d;
  EXPECT_EQ(d.link_telegram, "https://t.brevanto.test/channel");
  EXPECT_EQ(d.link_discord, "https://chat.brevanto.test/invite");
  EXPECT_EQ(d.link_shop, "https://shop.brevanto.test/");
  EXPECT_EQ(d.link_news, d.link_telegram);
  EXPECT_TRUE(d.enable_news);
  EXPECT_EQ(
      brevanto::record::write_compact(d),
      R"({"link_telegram":"https://t.brevanto.test/channel",)"
      R"("link_discord":"https://chat.brevanto.test/invite",)"
      R"("link_shop":"https://shop.brevanto.test/","link_news":"https://t.brevanto.test/channel",)"
      R"("enable_news":true,"require_env_telemetry":false,"server_host":"","server_port":0,)"
      R"("lock_to_server":false,"ui_mirrors":[],"launcher_bg":"","launcher_logo":"",)"
      R"("java_args":"","jvm_ipv4":"","gate_base":"","settings_mirrors":[],"news_mirrors":[],)"
      R"("index_mirrors":[]})");
}

// An array shorter than the record is accepted: the entries fill the first four fields and the
// rest keep their defaults.
TEST(RemoteConfigRecord, CacheTextRules) {
  auto four = config::read_remote_config(R"([ "a", "b", "c", "d" ])");
  ASSERT_TRUE(four);
  RemoteConfig expected;
  expected.link_telegram = "a";
  expected.link_discord = "b";
  expected.link_shop = "c";
  expected.link_news = "d";
  EXPECT_EQ(*four, expected);

  auto round = config::read_remote_config(brevanto::record::write_pretty(expected));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, expected);

  // A key the record does not know is skipped together with its nested value, and the known key
  // beside it still counts.
  auto unknown = config::read_remote_config(R"({"server_port":25565,"extra":{"x":[null]}})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->server_port, 25565);

  // Nineteen strings, one more than the record has fields. The conditional leaves out the comma
  // before the first one.
  std::string nineteen = "[";
  for (int i = 0; i < 19; ++i) nineteen += i ? ",\"x\"" : "\"x\"";
  nineteen += "]";
  // Each of these is refused as a whole, with no partly filled record: trailing text after the
  // object, a key given twice, ports just outside 0 to 65535, values or list entries of the wrong
  // type, null for a text, a root that is neither object nor array, and empty input.
  for (const std::string& bad :
       {nineteen, std::string(R"({"server_port":1} x)"),
        std::string(R"({"java_args":"a","java_args":"b"})"),
        std::string(R"({"server_port":65536})"), std::string(R"({"server_port":-1})"),
        std::string(R"({"server_port":"25565"})"), std::string(R"({"server_host":null})"),
        std::string(R"({"enable_news":1})"), std::string(R"({"news_mirrors":["a",1]})"),
        std::string(R"("text")"), std::string("")}) {
    EXPECT_FALSE(config::read_remote_config(bad)) << bad;
  }
}

// Each case starts from the defaults and changes only the fields it names, so a field that the
// merge touches by mistake fails the comparison too.
TEST(RemoteConfigMerge, PrecedenceTable) {
  struct Case {
    const char* what;
    const char* body;
    std::function<void(RemoteConfig&)> expect;  // applied to the defaults
  };
  const Case cases[] = {
      {"settings entries copied",
       R"({"settings":{"server_host":"mc.test","server_port":25565,"lock_to_server":true,"unknown":[1]}})",
       [](RemoteConfig& r) {
         // The extra "unknown" entry is dropped without spoiling the three known ones.
         r.server_host = "mc.test";
         r.server_port = 25565;
         r.lock_to_server = true;
       }},
      {"conditions win over settings",
       R"({"settings":{"java_args":"-Xs","enable_news":true},"conditions":{"java_args":"-Xc"}})",
       [](RemoteConfig& r) { r.java_args = "-Xc"; }},
      {"links win over both",
       R"({"settings":{"link_shop":"s","link_discord":"s"},"conditions":{"link_shop":"c"},
           "links":{"shop":"L","discord":""}})",
       [](RemoteConfig& r) {
         // link_shop goes from "s" to "c" to "L", since links outrank conditions and conditions
         // outrank settings. An empty discord link counts as given and replaces the "s".
         r.link_shop = "L";
         r.link_discord = "";
       }},
      {"telegram stands in for a missing news link", R"({"links":{"telegram":"T"},"ui":{"a":"b"}})",
       [](RemoteConfig& r) {
         // The ui section has no influence on this record.
         r.link_telegram = "T";
         r.link_news = "T";
       }},
      {"an empty news link stays empty", R"({"links":{"telegram":"T","news":""}})",
       [](RemoteConfig& r) {
         // Present but empty differs from missing: the telegram link stands in only when the news
         // link was not given.
         r.link_telegram = "T";
         r.link_news = "";
       }},
      {"a news link in settings keeps its place",
       R"({"settings":{"link_news":"S"},"links":{"telegram":"T"}})",
       [](RemoteConfig& r) {
         r.link_telegram = "T";
         r.link_news = "S";
       }},
      {"no telegram and no news: the default", R"({"links":{"shop":"L"}})",
       [](RemoteConfig& r) { r.link_shop = "L"; }},
      {"the gate endpoint wins, also empty",
       R"({"settings":{"gate_base":"https://s.test"},"endpoints":{"gate":""}})",
       [](RemoteConfig& r) { r.gate_base = ""; }},
      {"mirror lists win when not empty",
       R"({"settings":{"settings_mirrors":["s"],"news_mirrors":["s"],"index_mirrors":["s"]},
           "mirrors":{"live":["L1","L2"],"news":[],"index":["I"]}})",
       [](RemoteConfig& r) {
         // The one live list fills both settings_mirrors and ui_mirrors. The empty news list
         // leaves "s" in place, unlike the empty gate endpoint above, which does win.
         r.settings_mirrors = {"L1", "L2"};
         r.ui_mirrors = {"L1", "L2"};
         r.news_mirrors = {"s"};
         r.index_mirrors = {"I"};
       }},
      {"an empty live list leaves what settings and conditions give",
       R"({"settings":{"ui_mirrors":["u"]},"conditions":{"settings_mirrors":["c"]},"mirrors":{"live":[]}})",
       [](RemoteConfig& r) {
         r.ui_mirrors = {"u"};
         r.settings_mirrors = {"c"};
       }},
      {"port out of range: all defaults", R"({"settings":{"server_port":70000,"java_args":"x"}})",
       [](RemoteConfig&) {}},
      {"negative port: all defaults", R"({"settings":{"server_port":-1},"links":{"shop":"L"}})",
       [](RemoteConfig&) {}},
      {"port as text: all defaults", R"({"conditions":{"server_port":"25565"}})",
       [](RemoteConfig&) {}},
      {"null under a text: all defaults", R"({"settings":{"server_host":null}})",
       [](RemoteConfig&) {}},
  };
  // Cases with an empty expect demand the untouched defaults. One bad value discards the valid
  // ones too: port 70000 also loses java_args "x", and port -1 also loses the shop link.
  for (const auto& c : cases) {
    RemoteConfig expected;
    c.expect(expected);
    EXPECT_EQ(merged(c.body), expected) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The cache file and the fetch, in a temporary home against the loopback
// operator.

class RemoteSettings : public ::testing::Test {
 protected:
  // The reset state outlives a single test, so a snapshot or gate address left by an earlier test
  // would otherwise show up here.
  void SetUp() override {
    live::testing::reset();
    brevanto::launcher::tuning::CURRENT.test_reset();
    gate_base::GATE_BASE.test_reset();
    blog::set_capture([this](blog::Level level, std::string_view, std::string_view message) {
      // Shared with warnings(), so a record logged on another thread cannot race with a read of
      // the list.
      std::lock_guard lock(mu_);
      if (level == blog::Level::Warn) warnings_.emplace_back(message);
    });
  }
  // The capture holds a pointer to this fixture and must be gone before the fixture is destroyed.
  void TearDown() override { blog::set_capture({}); }

  // The signature covers exactly the bytes of body, so both routes have to be set from the same
  // string.
  void publish(const std::string& body) {
    op_.route("dl.brevanto.test", "/live.json", Reply::text(body));
    op_.route(
        "dl.brevanto.test", "/live.json.sig",
        Reply::text(brevanto::test::signature_doc(brevanto::test::TestKey::ContentPrimary, body)));
  }
  // The stream does not create directories, so that comes first. It is a temporary, closed and
  // flushed at the end of its statement, and the file is complete when this returns.
  void write_cache(std::string_view text) {
    fs::create_directories(cache().parent_path());
    std::ofstream(cache(), std::ios::binary) << text;
  }
  fs::path cache() const {
    return home_.config() / "com.corvalen.brevanto" / "remote_settings.json";
  }
  // Returns a copy and clears nothing, so counts add up over one test.
  std::vector<std::string> warnings() {
    std::lock_guard lock(mu_);
    return warnings_;
  }

  // Members are destroyed in reverse order, so the temporary home outlives the app and the
  // operator.
  brevanto::test::TempHome home_;
  brevanto::test::FakeApp app_;
  brevanto::test::Operator op_;
  std::mutex mu_;
  std::vector<std::string> warnings_;
};

constexpr std::string_view kNoDocument =
    "[Live] Проверенного live.json нет, работаем на сохранённых настройках";

// Reading creates the parent directory but no cache file. A damaged file yields the defaults,
// keeps its bytes and logs no warning.
TEST_F(RemoteSettings, ReaderNeverTouchesTheFile) {
  EXPECT_EQ(config::get_remote_config(app_), RemoteConfig{});
  EXPECT_TRUE(fs::is_directory(cache().parent_path()));
  EXPECT_FALSE(fs::exists(cache()));

  write_cache(R"({"server_host":"mc.test"} x)");
  EXPECT_EQ(config::get_remote_config(app_), RemoteConfig{});
  EXPECT_EQ(read_file(cache()), R"({"server_host":"mc.test"} x)");

  write_cache(R"(["a","b","c","d"])");
  EXPECT_EQ(config::get_remote_config(app_).link_news, "d");
  // The command form must give the same fields in the same order as the record's own writer.
  EXPECT_EQ(brevanto::record::dump_compact(config::cmd_get_remote_config(app_)),
            brevanto::record::write_compact(config::get_remote_config(app_)));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(RemoteSettings, FetchedDocumentIsMergedStoredAndHandsOnTheGate) {
  write_cache(R"({"server_host":"old.test"})");
  publish(R"({"revision":1,"settings":{"server_host":"mc.test","server_port":25565},
    "links":{"telegram":"https://t.test"},"endpoints":{"gate":"https://gate.brevanto.test/"},
    "mirrors":{"index":["https://i.test/index_v3.json"]}})");
  RemoteConfig got = config::fetch_remote_settings(app_);
  RemoteConfig want;
  want.server_host = "mc.test";
  want.server_port = 25565;
  // The document has no news link, so the telegram one fills both fields.
  want.link_telegram = want.link_news = "https://t.test";
  want.gate_base = "https://gate.brevanto.test/";
  want.index_mirrors = {"https://i.test/index_v3.json"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(read_file(cache()), brevanto::record::write_pretty(want));
  // Only the address handed on loses its trailing slash; the returned record and the cache keep it
  // as published.
  EXPECT_EQ(gate_base::GATE_BASE.get(), "https://gate.brevanto.test");
  EXPECT_EQ(brevanto::record::dump_compact(config::cmd_fetch_remote_settings(app_)),
            brevanto::record::write_compact(want));
}

// A document that arrives but holds port 70000 still counts as received: the defaults replace the
// older cache instead of falling back to it, and nothing is warned about.
TEST_F(RemoteSettings, DocumentThatDoesNotReadStoresTheDefaults) {
  write_cache(R"({"server_host":"old.test"})");
  publish(R"({"revision":1,"settings":{"server_port":70000,"server_host":"mc.test"}})");
  EXPECT_EQ(config::fetch_remote_settings(app_), RemoteConfig{});
  EXPECT_EQ(read_file(cache()), brevanto::record::write_pretty(RemoteConfig{}));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(RemoteSettings, WithoutADocumentTheCacheServesAndIsWrittenBack) {
  write_cache(R"({"gate_base":" https://cached.brevanto.test/ ","server_port":25565})");
  RemoteConfig got = config::fetch_remote_settings(app_);
  EXPECT_EQ(got.server_port, 25565);
  // The spaces around the cached address and its trailing slash are both removed on the way to
  // GATE_BASE.
  EXPECT_EQ(gate_base::GATE_BASE.get(), "https://cached.brevanto.test");
  EXPECT_EQ(read_file(cache()), brevanto::record::write_pretty(got));
  EXPECT_EQ(warnings(), std::vector<std::string>{std::string(kNoDocument)});

  // A damaged cache: the defaults, which replace it.
  write_cache(R"({"server_port":1,"server_port":2})");
  EXPECT_EQ(config::fetch_remote_settings(app_), RemoteConfig{});
  EXPECT_EQ(read_file(cache()), brevanto::record::write_pretty(RemoteConfig{}));
  // The list still holds the warning from the first fetch, so this means one more.
  EXPECT_EQ(warnings().size(), 2u);
  EXPECT_EQ(gate_base::GATE_BASE.get(),
            "https://cached.brevanto.test");  // an empty one changes nothing
}

// A reader that opened a planted entry blindly could block, hence the guard in each round. The
// entry must also survive, as reading neither removes nor replaces it.
TEST_F(RemoteSettings, PlantedCacheFilesGiveTheDefaultsWithoutWaiting) {
  for (Plant p : brevanto::test::kPlants) {
    SCOPED_TRACE(brevanto::test::plant_name(p));
    brevanto::test::plant(cache(), p);
    HangGuard guard("get_remote_config over a " + std::string(brevanto::test::plant_name(p)));
    EXPECT_EQ(config::get_remote_config(app_), RemoteConfig{});
    EXPECT_TRUE(brevanto::test::still_planted(cache(), p));
  }
  EXPECT_TRUE(warnings().empty());
}

// The link sits at the cache's temporary name. Writing through it would overwrite the victim, so
// the victim must keep its text while the new settings still reach the cache, which the last read
// confirms.
TEST_F(RemoteSettings, ALinkPlantedAtTheTemporaryFileIsNotFollowed) {
  const fs::path victim = home_.home() / "victim";
  brevanto::test::write_file(victim, "precious");
  // No fetch has run yet, so the directory for the link has to be made here.
  fs::create_directories(cache().parent_path());
  fs::create_symlink(victim, cache().parent_path() / "remote_settings.json.tmp");
  publish(R"({"revision":1,"settings":{"server_host":"mc.test"}})");
  EXPECT_EQ(config::fetch_remote_settings(app_).server_host, "mc.test");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(config::get_remote_config(app_).server_host, "mc.test");
}

}  // namespace
