#include "launcher/live.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_keys.hpp"

namespace live = brevanto::launcher::live;
using brevanto::test::signature_doc;
using brevanto::test::TestKey;

namespace {

live::SignedLive signed_copy(const std::string& body, TestKey key = TestKey::ContentPrimary) {
  return {body, signature_doc(key, body)};
}

TEST(LiveVerify, ReadsAVerifiedDocumentAndKeepsUnknownKeysInTheValue) {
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
    EXPECT_TRUE(signed_copy(body).verify()) << body;
  }
}

TEST(LiveMirrors, OnlyLiveUrls) {
  struct Case {
    const char* url;
    bool kept;
  };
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

}  // namespace
