#include "utils/release.hpp"

#include <gtest/gtest.h>

namespace fm = brevanto::utils::fetchmanifest;
using fm::VersionTriple;

TEST(ParseVersion, Table) {
  struct Case {
    std::string_view text;
    VersionTriple want;
  } cases[] = {
      {"v1.2", {1, 2, 0}},
      {" V2.0.1 ", {2, 0, 1}},
      {"\u00a0\tvV7.1.0\u3000", {7, 1, 0}},
      {"1.2.3-beta.4", {1, 2, 3}},
      {"1.2.3.4", {1, 2, 3}},
      {"1..3", {1, 0, 3}},
      {"1.x5.3", {1, 0, 3}},
      {"", {0, 0, 0}},
      {"vvv", {0, 0, 0}},
      {"4294967295.0.1", {4294967295u, 0, 1}},
      {"4294967296.2.3", {0, 2, 3}},
      {"1.99999999999999999999.3", {1, 0, 3}},
      {"+1.-2.3", {0, 0, 3}},
      {"7", {7, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(fm::parse_version(c.text), c.want) << c.text;
}

TEST(IsNewerVersion, Table) {
  struct Case {
    std::string_view candidate, reference;
    bool newer;
  } cases[] = {
      {"10.0.0", "9.9.9", true},   // numbers, not text
      {"7.0.0", "v7.0.0", false},  // equal triples
      {"7.0.1", "7.0", true},
      {"7.0", "7.0.1", false},
      {"7.1.0", "7.0.9", true},
      {"6.9.9", "7.0.0", false},
      {"4294967296.0.0", "0.0.1", false},  // the part reads as 0
      {"v8", "7.99.99", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fm::is_newer_version(c.candidate, c.reference), c.newer)
        << c.candidate << " vs " << c.reference;
  }
}

TEST(ReleaseVersionText, StripsThenTrims) {
  EXPECT_EQ(fm::release_version_text("v7.1.0"), "7.1.0");
  EXPECT_EQ(fm::release_version_text("Vv7.1 "), "7.1");
  EXPECT_EQ(fm::release_version_text(" v7.1"), "v7.1");  // the space shields the v
  EXPECT_EQ(fm::release_version_text("vvV"), "");
}

TEST(RequestAddress, CacheBusterOnlyOffTheApiHost) {
  EXPECT_EQ(fm::request_address(fm::RELEASE_SOURCES[0], 1700000000), fm::RELEASE_SOURCES[0]);
  EXPECT_EQ(fm::request_address(fm::RELEASE_SOURCES[1], 1700000000),
            fm::RELEASE_SOURCES[1] + "?t=1700000000");
  EXPECT_EQ(fm::request_address(fm::RELEASE_SOURCES[2], -5), fm::RELEASE_SOURCES[2] + "?t=0");
}

TEST(ReleaseSources, FixedOrderAllHttps) {
  EXPECT_EQ(fm::RELEASE_SOURCES[0],
            "https://api.codehost.test/repos/fennowisp-dev/lirenta-launcher-minecraft/"
            "releases/latest");
  EXPECT_EQ(fm::RELEASE_SOURCES[1],
            "https://raw.codehost.test/fennowisp-dev/lirenta-launcher-minecraft/main/latest.json");
  EXPECT_EQ(fm::RELEASE_SOURCES[2], "https://dl.brevanto.test/latest.json");
}

TEST(ReadRelease, KeepsAssetsInOrderAndSkipsUnknownKeys) {
  auto r = fm::read_release(R"({"id": 5, "tag_name": "v7.1.0", "draft": false, "assets": [
      {"name": "a.AppImage", "size": 3, "browser_download_url": "https://x/a"},
      {"browser_download_url": "https://x/b", "name": "b.sig"}]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tag_name, "v7.1.0");
  ASSERT_EQ(r->assets.size(), 2u);
  EXPECT_EQ(r->assets[0].name, "a.AppImage");
  EXPECT_EQ(r->assets[1].browser_download_url, "https://x/b");

  auto empty = fm::read_release(R"({"tag_name": "7.1.0", "assets": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->assets.empty());
}

TEST(ReadRelease, Refusals) {
  struct Case {
    std::string_view text, message_part;
  } cases[] = {
      {"{}", "missing field `tag_name`"},
      {R"({"tag_name": "v1"})", "missing field `assets`"},
      {R"({"tag_name": 7, "assets": []})", "a string"},
      {R"({"tag_name": "v1", "tag_name": "v2", "assets": []})", "duplicate field `tag_name`"},
      {R"({"tag_name": "v1", "assets": [{"name": "x"}]})", "missing field `browser_download_url`"},
      {R"("v7.1.0")", "struct GithubRelease"},
      {R"({"tag_name": "v1", "assets": [5]})", "struct GithubAsset"},
      {"<html>404</html>", ""},
  };
  for (const auto& c : cases) {
    auto r = fm::read_release(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << r.error();
  }
}
