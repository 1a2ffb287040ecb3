/*
 * Tests how a version is read from text, how a release is found and when it counts as newer than
 * the running launcher. The first tests are tables over functions that need no network: version
 * parsing and comparison, versions in file names, addresses and the release JSON. The lookup tests
 * then let a loopback operator play the three sources, which are asked in a fixed order until one
 * gives a readable release with a tag. Failures along the way are logged, so the captured lines
 * show the path the lookup took. The update check builds on that lookup and answers with JSON null
 * when there is nothing newer.
 */
#include "utils/release.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include "support/connect_proxy.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "support/update_fixture.hpp"

namespace fm = brevanto::utils::fetchmanifest;
using fm::VersionTriple;

// Spaces and any run of leading v or V go first, then each of the first three parts counts by its
// leading digits: "3-beta" gives 3, while "x5", "+1" and "-2" give 0. A part beyond 32 bits also
// reads as 0 and leaves its neighbours alone, so "4294967296.2.3" is {0, 2, 3}. Missing parts are
// 0 and a fourth part is ignored.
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

// Triples are compared part by part from the left, so 7.1.0 beats 7.0.9 on the second part
// whatever the third holds. Newer means strictly greater. An oversized first part reads as 0, so
// "4294967296.0.0" becomes 0.0.0 and loses to 0.0.1.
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

TEST(FileVersion, Table) {
  using V = std::optional<VersionTriple>;
  struct Case {
    std::string_view name;
    V want;
  } cases[] = {
      {"Brevanto-7.1.0-x86_64.AppImage", VersionTriple{7, 1, 0}},
      {"Brevanto_7.1_amd64.AppImage", VersionTriple{7, 1, 0}},
      {"Brevanto.7.1.0.AppImage", VersionTriple{7, 1, 0}},  // a dot after a letter ends nothing
      {"v10.20.30", VersionTriple{10, 20, 30}},
      {"Brevanto-7.1.0-build-7.1.0.AppImage", VersionTriple{7, 1, 0}},  // said twice alike
      {"Brevanto-x86_64.AppImage", std::nullopt},                       // no dotted version
      {"Brevanto-64.AppImage", std::nullopt},
      {"Brevanto-7.1.0.1.AppImage", std::nullopt},         // more than parse_version reads
      {"Brevanto-6.0.0-gcc-12.2.AppImage", std::nullopt},  // which one is it?
      {"17.1.0-7.1.0.AppImage", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fm::file_version(c.name), c.want) << c.name;
}

// The tag is not signed and the file name is: the tag only passes when it
// names the file's own version.
TEST(FileIsOfTag, Table) {
  // The two are compared as numbers, not as text: "7.1.0" is part of "17.1.0" but does not match
  // it. A tag may leave out parts, so "v8" fits 8.0.0. "vvv" parses to {0, 0, 0} and would equal
  // the file's 0.0.0, so a tag without a version has to be refused before the triples are
  // compared.
  struct Case {
    std::string_view tag, name;
    bool ok;
  } cases[] = {
      {"v64", "Brevanto-6.0.0-x86_64.AppImage", false},  // "64" of x86_64 is no version
      {"v7.1.0", "Brevanto-7.0.0-x86_64.AppImage", false},
      {"v7.1", "Brevanto-7.1.0-x86_64.AppImage", true},
      {"v7.1.0", "Brevanto-7.1.0-amd64.AppImage", true},
      {" V7.1.0 ", "Brevanto-7.1.0.AppImage", true},
      {"7.1.0", "Brevanto_17.1.0.AppImage", false},
      {"7.1.0", "Brevanto_7.1.0.1.AppImage", false},
      {"v8", "Brevanto-8.0.0.AppImage", true},
      {"v7.1.0", "Brevanto.AppImage", false},
      {"vvv", "Brevanto-0.0.0.AppImage", false},  // no version text at all
      {"", "Brevanto-0.0.0.AppImage", false},
  };
  for (const auto& c : cases) {
    // The name comes first here, the other way round from the table. Both are string_view, so the
    // compiler would not notice a swap.
    EXPECT_EQ(fm::file_is_of_tag(c.name, c.tag), c.ok) << c.tag << " / " << c.name;
  }
}

// The order of the two steps shows in the result: "Vv7.1 " loses both letters and then the space.
// parse_version trims first, so it reads a version from " V2.0.1 ", where this function would keep
// the V.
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
  // A time below zero is written as 0.
  EXPECT_EQ(fm::request_address(fm::RELEASE_SOURCES[2], -5), fm::RELEASE_SOURCES[2] + "?t=0");
}

TEST(ReleaseSources, FixedOrderAllHttps) {
  // The position in this array is the order in which the lookup asks, and the tests below pick
  // their hosts by the same index.
  EXPECT_EQ(fm::RELEASE_SOURCES[0],
            "https://api.codehost.test/repos/fennowisp-dev/lirenta-launcher-minecraft/"
            "releases/latest");
  EXPECT_EQ(fm::RELEASE_SOURCES[1],
            "https://raw.codehost.test/fennowisp-dev/lirenta-launcher-minecraft/main/latest.json");
  EXPECT_EQ(fm::RELEASE_SOURCES[2], "https://dl.brevanto.test/latest.json");
}

TEST(ReadRelease, KeepsAssetsInOrderAndSkipsUnknownKeys) {
  // The second asset gives its address before its name, so members are matched by key and not by
  // position.
  auto r = fm::read_release(R"({"id": 5, "tag_name": "v7.1.0", "draft": false, "assets": [
      {"name": "a.AppImage", "size": 3, "browser_download_url": "https://x/a"},
      {"browser_download_url": "https://x/b", "name": "b.sig"}]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tag_name, "v7.1.0");
  ASSERT_EQ(r->assets.size(), 2u);
  EXPECT_EQ(r->assets[0].name, "a.AppImage");
  EXPECT_EQ(r->assets[1].browser_download_url, "https://x/b");

  // An empty list of assets is a valid release; leaving the member out is refused in the next
  // test.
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
    // The error text may be read only from a failed result, so a text accepted by mistake has to
    // end the test here.
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << r.error();
  }
}

// ---------------------------------------------------------------------------
// The lookup over the loopback operator.

namespace {

using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::update::LogCapture;

struct Source {
  std::string host, path;
};

// Splits a source address into the host and path that the operator routes by; the third gives
// "dl.brevanto.test" and "/latest.json". The address must have a slash after the host, because
// without one slash would be npos and the second substr would throw.
Source source(int i) {
  std::string_view s = fm::RELEASE_SOURCES[i];
  s.remove_prefix(std::string_view("https://").size());
  auto slash = s.find('/');
  return {std::string(s.substr(0, slash)), std::string(s.substr(slash))};
}

std::string release_json(std::string_view tag) {
  // The tag is pasted in without escaping, so it must not hold a quote or a backslash.
  return R"({"tag_name": ")" + std::string(tag) + R"(", "assets": []})";
}

void route(Operator& op, int i, Reply reply) {
  auto s = source(i);
  op.route(s.host, s.path, std::move(reply));
}

// Requests that reached source i, counted from 0 as in RELEASE_SOURCES. A count of 0 proves that
// the lookup stopped before it.
std::size_t asked(const Operator& op, int i) {
  auto s = source(i);
  return op.count(s.host, s.path);
}

}  // namespace

TEST(FetchRelease, FirstUsableSourceWinsAndLaterOnesAreNotAsked) {
  Operator op;
  route(op, 0, Reply::text(release_json("v7.1.0")));
  // A higher version further down the list must not matter: the order of the sources decides, not
  // their tags.
  route(op, 1, Reply::text(release_json("v9.9.9")));
  LogCapture logs;
  auto r = fm::fetch_github_release();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tag_name, "v7.1.0");
  EXPECT_EQ(asked(op, 1) + asked(op, 2), 0u);
  EXPECT_EQ(logs.starting(" INFO [Update]"),
            std::vector<std::string>{" INFO [Update] Сведения о выпуске получены с " +
                                     fm::RELEASE_SOURCES[0]});
  auto seen = op.requests(source(0).host, source(0).path);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "");  // the API gets no cache-buster
  EXPECT_EQ(seen[0].header("User-Agent").value_or(""), "Brevanto Launcher");
}

TEST(FetchRelease, RefusalsAndBadBodiesLeadToTheNextSource) {
  Operator op;
  route(op, 0, Reply::text("rate limited", 403));
  // Valid JSON without a tag_name: the answer arrives with a good status and fails only when it is
  // read.
  route(op, 1, Reply::text("{}"));
  route(op, 2, Reply::text(release_json(" ")));  // a tag of one space is a tag
  LogCapture logs;
  // Taken on both sides of the lookup, so the time in the query must lie between the two, however
  // slow the run is.
  std::time_t before = std::time(nullptr);
  auto r = fm::fetch_github_release();
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tag_name, " ");

  auto warns = logs.starting(" WARN");
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0], " WARN [Update] " + fm::RELEASE_SOURCES[0] + " ответил 403 Forbidden");
  EXPECT_EQ(warns[1].rfind(" WARN [Update] Неразбираемый ответ с " + fm::RELEASE_SOURCES[1] +
                               ": missing field `tag_name`",
                           0),
            0u)
      << warns[1];

  for (int i : {1, 2}) {
    auto seen = op.requests(source(i).host, source(i).path);
    ASSERT_EQ(seen.size(), 1u);
    // Checked first because the next line skips these two characters, and stol throws when no
    // number follows.
    ASSERT_TRUE(seen[0].query.starts_with("t=")) << seen[0].query;
    long t = std::stol(seen[0].query.substr(2));
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
  }
}

TEST(FetchRelease, EmptyTagIsSkippedAndAllFailingGivesNothing) {
  Operator op;
  route(op, 0, Reply::text(release_json("")));
  route(op, 1, Reply::text("<html>oops</html>", 500));
  // Source 3 has no route: 404.
  LogCapture logs;
  EXPECT_FALSE(fm::fetch_github_release());
  // The whole log is compared, so the order counts too: one warning for each source as it was
  // asked, then a single error once none is left.
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                " WARN [Update] Пустой ответ с " + fm::RELEASE_SOURCES[0],
                " WARN [Update] " + fm::RELEASE_SOURCES[1] + " ответил 500 Internal Server Error",
                " WARN [Update] " + fm::RELEASE_SOURCES[2] + " ответил 404 Not Found",
                "ERROR [Update] Ни один источник сведений о выпуске не ответил"}));
}

TEST(FetchRelease, BodyBrokenOffIsUnreadable) {
  Operator op;
  // The padding is 1 << 20 spaces, or 1 MiB. JSON allows spaces after the value, so the body would
  // be accepted if it arrived whole, and only the break makes it fail.
  Reply cut = Reply::text(release_json("v7.1.0") + std::string(1 << 20, ' '));
  cut.drop_after = 10;
  route(op, 0, cut);
  route(op, 1, Reply::text(release_json("v7.1.1")));
  LogCapture logs;
  auto r = fm::fetch_github_release();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tag_name, "v7.1.1");
  auto warns = logs.starting(" WARN");
  ASSERT_EQ(warns.size(), 1u);
  // The status had already arrived, so the source is logged as giving an unreadable answer and not
  // as unreachable. The lookup then goes on to the next one.
  EXPECT_EQ(
      warns[0].rfind(" WARN [Update] Неразбираемый ответ с " + fm::RELEASE_SOURCES[0] + ": ", 0),
      0u)
      << warns[0];
}

TEST(FetchRelease, UnreachableSources) {
  // No operator: the test hosts do not resolve.
  LogCapture logs;
  EXPECT_FALSE(fm::fetch_github_release());
  auto lines = logs.lines();
  // Three warnings and the closing error.
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind(" WARN [Update] " + fm::RELEASE_SOURCES[i] + " недоступен: ", 0), 0u)
        << lines[i];
  }
  EXPECT_EQ(lines[3], "ERROR [Update] Ни один источник сведений о выпуске не ответил");
}

// Through a proxy whose tunnels end at a peer without TLS, every source is
// unreachable, not a source that answered "200 Connection established".
TEST(FetchRelease, TlsFailureBehindAProxyIsUnreachable) {
  Operator op;
  // The sources all hold a good release, so a lookup that got past the proxy would succeed and
  // fail this test.
  for (int i = 0; i < 3; ++i) route(op, i, Reply::text(release_json("v7.1.0")));
  brevanto::test::ConnectProxy proxy;
  // The tunnel leads to the operator's plain HTTP port. The proxy accepts the CONNECT, and the TLS
  // handshake after it cannot succeed.
  proxy.tunnel_to(op.http_port());
  LogCapture logs;
  EXPECT_FALSE(fm::fetch_github_release());
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind(" WARN [Update] " + fm::RELEASE_SOURCES[i] + " недоступен: ", 0), 0u)
        << lines[i];
  }
  // One tunnel for each source: a failure on the first does not stop the others from being tried.
  EXPECT_EQ(proxy.targets().size(), 3u);
}

// The table fits a running version of 7.0.0: that tag gives null, while 7.0.1 is already newer.
// The answer is the tag's text without v and spaces, not the parsed triple, so "V7.1" comes back
// as "7.1" and not "7.1.0".
TEST(CheckLauncherUpdate, AnswersOnlyANewerVersion) {
  struct Case {
    std::string tag;
    nlohmann::json want;
  } cases[] = {
      {"v7.0.0", nullptr}, {"V7.1", "7.1"},      {"vvv", nullptr},
      {"v6.9.9", nullptr}, {"v7.0.1 ", "7.0.1"},
  };
  for (const auto& c : cases) {
    // Lives for one case only. After the loop no operator is left, so the last check runs with no
    // source to reach.
    Operator op;
    route(op, 0, Reply::text(release_json(c.tag)));
    EXPECT_EQ(fm::check_launcher_update(), c.want) << c.tag;
  }
  EXPECT_EQ(fm::check_launcher_update(), nullptr);  // nothing reachable
}

// Only https and an exact host from the list pass, whatever the letter case; a port, query or
// fragment does no harm. Names that merely end or begin like an allowed host are refused, and so
// is one with a trailing dot.
TEST(ReleaseUrlAllowed, Table) {
  // The check has to see the same host that libcurl will connect to. In the cases with a backslash
  // before "@", the allowed name is only user information and the real host comes after it, while
  // some URL readers take the backslash for a slash. User information is refused even before an
  // allowed host, but a backslash later in the path changes nothing about the host and passes.
  struct Case {
    std::string_view url;
    bool ok;
  } cases[] = {
      {"https://assets.codehost.test/r/Brevanto-7.1.0.AppImage", true},
      {"https://codehost.test/owner/repo/releases/download/v7.1.0/x.AppImage", true},
      {"https://objects.codehost.test/x", true},
      {"https://dl.brevanto.test/releases/x.AppImage?t=1#frag", true},
      {"HTTPS://ASSETS.CODEHOST.TEST/x", true},
      {"https://dl.brevanto.test:8443/x", true},
      {"https://user:pw@dl.brevanto.test/x", false},
      {"https://assets.codehost.test\\@evil.example/x", false},  // libcurl goes to evil.example
      {"https://assets.codehost.test%5C@evil.example/x", false},
      {"https://evil.example\\.assets.codehost.test/x", false},
      {"https://evil.example#@assets.codehost.test/x", false},
      {"https://assets.codehost.test/r\\x.AppImage", true},  // a backslash in the path
      {"http://dl.brevanto.test/x", false},
      {"https://evil-dl.brevanto.test/x", false},
      {"https://xdl.brevanto.test/x", false},
      {"https://dl.brevanto.test.evil.test/x", false},
      {"https://dl.brevanto.test./x", false},
      {"https://api.codehost.test/x", false},  // the release API is no download host
      {"https://127.0.0.1/x", false},
      {"not a url", false},
      {"", false},
      {"https:///x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fm::release_url_allowed(c.url), c.ok) << c.url;
}
