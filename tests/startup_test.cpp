/*
 * Checks that start-up forces its renderer setting over an inherited one, and that the log filter
 * comes from the environment with rejected directives reported.
 */
#include "startup.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/temp_home.hpp"

namespace {

namespace startup = brevanto::startup;
using brevanto::test::ScopedEnv;

TEST(Startup, OverridesAnInheritedRendererSetting) {
  ScopedEnv inherited("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  startup::prepare_environment();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

// Gives filter_from_env a temporary file to report to, then rewinds it and returns what was
// written; the directive count goes out through the reference.
std::string reported(std::optional<std::string> value, std::size_t& directives) {
  ScopedEnv env(brevanto::log::kFilterEnv, std::move(value));
  std::FILE* report = std::tmpfile();
  directives = startup::filter_from_env(report).size();
  std::rewind(report);
  std::string text;
  for (int c; (c = std::fgetc(report)) != EOF;) text += static_cast<char>(c);
  std::fclose(report);
  return text;
}

TEST(Startup, ReadsTheFilterFromTheEnvironment) {
  std::size_t n = 0;
  EXPECT_EQ(reported(std::nullopt, n), "");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(reported("info,Brevanto::x=debug", n), "");
  EXPECT_EQ(n, 2u);
  // Only `warn` counts; the empty piece between the two commas is neither counted nor reported.
  EXPECT_EQ(reported("warn,a=loud,,b c", n),
            "ignoring `a=loud`: invalid level\nignoring `b c`: invalid filter directive\n");
  EXPECT_EQ(n, 1u);
  // Not valid text: taken as empty, so nothing is reported.
  EXPECT_EQ(reported("debug\xff", n), "");
  EXPECT_EQ(n, 0u);
}

}  // namespace
