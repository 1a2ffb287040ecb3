/*
 * Checks the built application context against fixed values: the window, the content policy, the
 * commands the page may call and the addresses it may open. The tests that need a context share
 * one, built from the packed page on first use and read only, so they can run in any order. The
 * last test reads two files of the source tree and compares the version written there with the
 * ones compiled in.
 */
#include "app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "minecraft/gate.hpp"
#include "utils/crash_log_handler.hpp"

using namespace brevanto;

namespace {
// The function-local static is built on the first call; later calls return the same const object.
const app::Context& context() {
  static const app::Context c = *app::build(page::packed());
  return c;
}
constexpr std::string_view kMain = "main";
}  // namespace

TEST(AppContext, IdentityWindowAndPolicy) {
  const auto& c = context();
  EXPECT_EQ(c.version.major, 7u);
  // One check covers both parts: as long as neither can be negative, a sum of zero means both are
  // zero.
  EXPECT_EQ(c.version.minor + c.version.patch, 0u);
  EXPECT_EQ(c.window.title, "Minecraft Brevanto");
  EXPECT_EQ(c.window.min_width, 800);
  EXPECT_EQ(c.window.max_height, 1080);
  // The policy is compared as one text, so the order of directives and of sources within them
  // counts too.
  EXPECT_EQ(page::to_text(c.policy),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data: blob: https:; font-src 'self' data:; connect-src 'self' ipc: "
            "http://ipc.localhost https://raw.codehost.test https://dl.brevanto.test; frame-src "
            "https:; media-src 'self' https:; object-src 'none'; base-uri 'self'; form-action "
            "'none'");
  EXPECT_EQ(c.dev_policy.size(), 9u);
}

TEST(AppContext, VersionParsing) {
  EXPECT_TRUE(app::parse_version("7.0.0").ok());
  EXPECT_EQ(app::parse_version("10.2.33")->patch, 33u);
  // Each sample breaks one rule: too few or too many parts, a leading zero, a letter, nothing at
  // all, an empty part, a sign, a suffix. A lone 0 is fine, as 7.0.0 above shows.
  for (auto bad : {"7.0", "7.0.0.1", "07.0.0", "7.0.x", "", "7..0", "-1.0.0", "7.0.0-rc1"}) {
    EXPECT_FALSE(app::parse_version(bad).ok()) << bad;
  }
}

TEST(AppContext, AccessTableAdmitsOnlyItsCommandsFromThePackedOrigin) {
  const auto& c = context();
  auto names = c.admitted();
  EXPECT_EQ(names.size(), 107u);
  // The set drops repeats, so equal sizes prove that no command is listed twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 107u);

  for (auto cmd : {"plugin:window|show", "plugin:app|version", "plugin:event|listen",
                   "plugin:event|unlisten", "plugin:opener|open_url", "plugin:dialog|open",
                   "plugin:path|resolve_directory", "plugin:path|join", "plugin:process|exit"}) {
    EXPECT_TRUE(c.admit(cmd, kMain, app::kOrigin).ok()) << cmd;
  }
  struct Refusal {
    const char* cmd;
    std::string_view label;
    std::string_view origin;
  } refusals[] = {
      {"plugin:window|set_title", kMain, app::kOrigin},
      {"plugin:shell|execute", kMain, app::kOrigin},
      {"plugin:window|show", "other", app::kOrigin},
      {"plugin:window|show", kMain, "https://shop.brevanto.test"},
      {"plugin:window|show", kMain, "brevanto://localhost.evil"},
  };
  for (const auto& r : refusals) {
    auto a = c.admit(r.cmd, r.label, r.origin);
    ASSERT_FALSE(a.ok()) << r.cmd;
    // The text is the same for a wrong command, label or origin, so the caller does not learn
    // which of them failed.
    EXPECT_EQ(a.error(), fmt::format("Command {} not allowed by ACL", r.cmd));
  }
}

TEST(AppContext, OpenerScope) {
  auto a = context().admit("plugin:opener|open_url", kMain, app::kOrigin);
  ASSERT_TRUE(a.ok());
  for (auto url : {"https://example.org/x?y", "http://a", "mailto:x@y", "tel:+123"}) {
    EXPECT_TRUE(app::url_allowed(*a, url)) << url;
  }
  // The uppercase scheme is refused as well: the match is case-sensitive.
  for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "brevanto://localhost/", "",
                   "HTTPS://x", "ftp://x"}) {
    EXPECT_FALSE(app::url_allowed(*a, url)) << url;
  }
  EXPECT_EQ(app::url_refused("file:///etc/passwd"), "Not allowed to open url file:///etc/passwd");
  // The first star takes XX and the second YY, after which the final c must still be there;
  // without it the next pattern fails.
  EXPECT_TRUE(app::glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(app::glob_match("a*b*c", "aXXbYY"));
}

namespace {
// A file that cannot be opened gives an empty string, which then yields no match.
std::string source_file(const std::string& relative) {
  const auto root = std::filesystem::path(BREVANTO_TEST_DATA).parent_path().parent_path();
  std::ifstream in(root / relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the first capture group, so the pattern must have one; no match gives an empty string.
std::string first_match(const std::string& text, const std::regex& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return {};
  return m[1].str();
}
}  // namespace

// A release bump is made in the build file alone: everything that tells the
// operator or the player a version must follow it.
TEST(AppContext, OneVersionEverywhere) {
  const std::string project = first_match(source_file("CMakeLists.txt"),
                                          std::regex(R"(project\(Brevanto VERSION ([0-9.]+))"));
  // Stops here when the build file gave nothing, since two failed lookups would otherwise compare
  // as equal.
  ASSERT_FALSE(project.empty());
  EXPECT_EQ(app::kVersionText, project);
  EXPECT_EQ(minecraft::gate::SessionRequest{}.version, project);
  EXPECT_EQ(utils::crash_log_handler::kRecordVersion, "v" + project);
  // The raw string needs its own delimiter because the pattern itself contains a bracket followed
  // by a quote.
  EXPECT_EQ(first_match(source_file("frontend/package.json"),
                        std::regex(R"re("version":\s*"([^"]+)")re")),
            project);
  const auto& v = context().version;
  EXPECT_EQ(fmt::format("{}.{}.{}", v.major, v.minor, v.patch), project);
}
