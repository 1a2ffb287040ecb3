// The content commands of the real program, called through the real bridge
// as the page calls them, against the loopback operator in this process:
// each of the ten answers its record.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"
#include "window/webdriver.hpp"

using namespace std::chrono_literals;
using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::ScopedEnv;
using brevanto::test::TempHome;
using brevanto::test::webdriver::Driven;
using nlohmann::json;

namespace {

// Every test host and path is registered on the loopback operator first, then one driven page
// starts the program and invokes the commands in turn through the bridge. Most routes serve sparse
// documents, so the expected records also show which defaults the program fills in. At the end the
// requests recorded by the operator show what the publishing and upload commands sent.
const std::string kRaw(brevanto::deployment::kCodehostRawHost);
const std::string kDl(brevanto::deployment::kDownloadHost);
const std::string kApi(brevanto::deployment::kApiHost);
const std::string kGate(brevanto::deployment::kGateHost);
const std::string kUptime(brevanto::deployment::kUptimeHost);
const std::string kMain = fmt::format("/{}/main", brevanto::deployment::kCodehostRepo);

Reply json_reply(std::string body) {
  Reply r = Reply::text(std::move(body));
  r.content_type = "application/json";
  return r;
}

TEST(ContentCommands, EachAnswersItsRecordThroughTheBridge) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/window/in_session.sh";
  TempHome home;
  // The environment is set before the driven page exists, so that the program it starts can
  // inherit it.
  ScopedEnv cache("XDG_CACHE_HOME", (home.home() / ".cache").string());
  ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0");
  Operator op;

  op.route("m1.brevanto.test", "/news-v6.json",
           json_reply(R"({"version":6,"cards":[{"title":"Привет"}]})"));
  op.route(kRaw, kMain + "/cloud/news/news_v3.json", json_reply(R"([{"title":"old"}])"));
  op.route(kRaw, kMain + "/GDPR.json", json_reply(R"({"enabled":true,"version":5})"));
  // Kept in one string because the signature below must cover exactly the bytes that are served.
  const std::string live = R"({"revision":17,"strings":{"a":"b"},"settings":{"x":1}})";
  op.route(kDl, "/live.json", json_reply(live));
  op.route(
      kDl, "/live.json.sig",
      Reply::text(brevanto::test::signature_doc(brevanto::test::TestKey::ContentPrimary, live)));
  op.route(kGate, "/api/v1/server", json_reply(R"({"state":"online","players":3,"guard":true})"));
  op.route(kDl, "/stats/top.json", json_reply(R"({"players":[{"name":"Steve","score":9}]})"));
  op.route(kUptime, "/twitch/uptime/streamer", Reply::text("1 hour, 2 minutes"));
  op.route(kApi, "/api/news/publish", Reply::text("", 200));
  op.route(kApi, "/api/pics/upload", json_reply(R"({"url":"https://cdn.brevanto.test/p.png"})"));
  op.route(kGate, "/api/v1/news/editor", json_reply(R"({"editor":true})"));
  // The eight bytes of the PNG signature followed by 64 filler bytes: enough for the upload,
  // though no decodable image.
  const auto picture = home.home() / "p.png";
  brevanto::test::write_file(picture, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x'));

  Driven page;
  // Waits for both the loaded document and the bridge object, since a call made before the bridge
  // exists would throw in the page.
  ASSERT_TRUE(brevanto::test::x11::eventually(
      [&] {
        return page.run(
                   "return document.readyState === 'complete' && "
                   "!!window.__BREVANTO_INTERNALS__;") == true;
      },
      60s))
      << "the packed page did not load";

  // WebDriver appends its completion callback as the last script argument, after the name and args
  // passed here. Both outcomes of the promise go through it, so a rejected command comes back as
  // ok false with its error text instead of a script timeout. An undefined result becomes null,
  // because JSON would drop the key.
  auto call = [&](const std::string& name, json args) {
    return page.run_async(
        "const done = arguments[arguments.length - 1];"
        "window.__BREVANTO_INTERNALS__.invoke(arguments[0], arguments[1]).then("
        "  (v) => done({ok: true, v: v === undefined ? null : v}),"
        "  (e) => done({ok: false, e: String(e)}));",
        json::array({name, std::move(args)}));
  };
  // Uses EXPECT because ASSERT cannot return from a lambda that yields a value. A failed command
  // is reported with its whole reply, then gives null, and the test goes on.
  auto answer = [&](const std::string& name, json args) {
    json r = call(name, std::move(args));
    EXPECT_EQ(r.value("ok", false), true) << name << ": " << r.dump();
    return r.value("v", json());
  };

  EXPECT_EQ(
      answer("fetch_news_v6",
             {{"mirrors", json::array({Operator::url("m1.brevanto.test", "/news-v6.json")})}}),
      json::parse(R"({"version":6,"updated":"","updated_by":"","cards":[{"id":"","kind":"",
              "title":"Привет","text":"","image":"","link":"","date":"","tag":""}]})"));
  EXPECT_EQ(answer("fetch_news", json::object())[0]["title"], "old");
  auto notice = answer("fetch_security_notice", json::object());
  EXPECT_EQ(notice["enabled"], true);
  EXPECT_EQ(notice["version"], 5);
  // The served notice has no ui part, so this label is the program's own default.
  EXPECT_EQ(notice["ui"]["decline_label"], "Не принимаю");
  // The document's revision 17 comes back as version 17, and the absent maps as empty objects.
  EXPECT_EQ(answer("fetch_ui_text", json::object()),
            json::parse(R"({"version":17,"strings":{"a":"b"},"links":{},"endpoints":{},
              "mirrors":{},"settings":{"x":1}})"));
  // With an empty source list the answer names the gate host's URL as its source.
  EXPECT_EQ(answer("server_status", {{"sources", json::array()}}),
            json::parse(R"({"state":"online","players":3,"max":0,"mode":"on","note":"",
              "guard":true,"source":")" +
                        Operator::url(kGate, "/api/v1/server") + "\"}"));
  EXPECT_EQ(answer("fetch_top", {{"mirrors", json::array()}}),
            json::parse(R"({"players":[{"name":"Steve","score":9}]})"));
  // The login is trimmed and lowercased: " Streamer " reaches the route for "streamer" and is
  // keyed that way. The name with slashes keeps its key and answers false.
  EXPECT_EQ(answer("check_broadcast", {{"logins", json::array({" Streamer ", "a/../b"})}}),
            json::parse(R"({"streamer":true,"a/../b":false})"));
  EXPECT_EQ(
      answer("publish_news_v6", {{"endpoint", ""}, {"nick", "Steve"}, {"news", {{"version", 1}}}}),
      json::parse(R"({"ok":true,"status":"200","detail":""})"));
  // The url is taken out of the reply, while detail keeps the reply body as text.
  EXPECT_EQ(answer("upload_news_image",
                   {{"endpoint", ""}, {"nick", "Steve"}, {"path", picture.string()}}),
            json::parse(R"({"ok":true,"status":"200","url":"https://cdn.brevanto.test/p.png",
              "detail":"{\"url\":\"https://cdn.brevanto.test/p.png\"}"})"));
  EXPECT_EQ(answer("is_news_editor", json::object()), true);

  // Argument errors still come from the bridge before any body runs.
  EXPECT_EQ(call("server_status", {{"sources", "x"}}),
            json::parse(R"({"ok":false,"e":"invalid args `sources` for command )"
                        R"(`server_status`: invalid type: string \"x\", expected a sequence"})"));

  auto published = op.requests(kApi, "/api/news/publish");
  ASSERT_EQ(published.size(), 1u);
  // The page passed only version 1, yet the body sent has version 6 and the empty defaults.
  // Comparing text rather than parsed JSON also pins the key order.
  EXPECT_EQ(published[0].body, R"({"version":6,"updated":"","updated_by":"","cards":[]})");
  EXPECT_TRUE(published[0].header("X-BV-Sig").has_value());
  EXPECT_EQ(op.count(kApi, "/api/pics/upload"), 1u);
}

}  // namespace
