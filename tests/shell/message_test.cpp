// The bridge's reading of a page message: whatever the arguments hold, the
// message names its command and never takes the stack down with it.
#include "shell/message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using brevanto::shell::read_message;

// Both parts are spliced in unescaped, so args may be deliberately broken JSON, but command must
// need no escaping.
std::string envelope(std::string_view command, std::string_view args) {
  return std::string(R"({"t":"secret","c":")") + std::string(command) + R"(","a":)" +
         std::string(args) + "}";
}

// Each step opens an object and an array, so nested(2) is {"x":[{"x":[]}]}, four levels deep. With
// closed false the text stops after the last opening bracket.
std::string nested(std::size_t depth, bool closed = true) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += R"({"x":[)";
  if (closed) {
    for (std::size_t i = 0; i < depth; ++i) s += "]}";
  }
  return s;
}

TEST(BridgeMessage, ReadsTheSecretTheCommandAndTheArguments) {
  auto m = read_message(envelope("save_config", R"({"config":{"ram_mb":4096},"n":[1,2.5,-3]})"));
  EXPECT_EQ(m.token, std::optional<std::string>("secret"));
  EXPECT_EQ(m.command, "save_config");
  ASSERT_TRUE(m.args) << m.args.error();
  EXPECT_EQ(*m.args, nlohmann::json::parse(R"({"config":{"ram_mb":4096},"n":[1,2.5,-3]})"));

  // No arguments at all: the empty object.
  auto bare = read_message(R"({"t":"secret","c":"get_config"})");
  ASSERT_TRUE(bare.args);
  EXPECT_EQ(*bare.args, nlohmann::json::object());

  // Arguments as deep as the record layer reads still pass.
  auto deep_enough = read_message(envelope("save_config", nested(60)));
  // Sixty steps make 120 levels, which must stay within the limit that the next test exceeds.
  ASSERT_TRUE(deep_enough.args) << deep_enough.args.error();
}

TEST(BridgeMessage, ArgumentsThatDoNotReadAreTheNamedCommandsMalformedArguments) {
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"5,000 levels", envelope("save_config", nested(5000)), "recursion limit exceeded"},
      {"100,000 levels, never closed", envelope("save_config", nested(100000, false)),
       "recursion limit exceeded"},
      {"deep arguments before the name",
       R"({"a":)" + nested(5000) + R"(,"t":"secret","c":"save_config"})",
       "recursion limit exceeded"},
      {"a lone surrogate escape", envelope("save_config", R"({"config":{"username":"\ud800"}})"),
       "surrogate"},
      {"a lone low surrogate", envelope("save_config", R"(["\udc00x"])"), "surrogate"},
  };
  // Token and command must survive every failure, including the case where the deep arguments come
  // before both. The error has a fixed prefix naming the command, while the parser's reason is
  // only searched for within the text.
  for (const auto& c : cases) {
    auto m = read_message(c.text);
    EXPECT_EQ(m.token, std::optional<std::string>("secret")) << c.what;
    EXPECT_EQ(m.command, "save_config") << c.what;
    ASSERT_FALSE(m.args) << c.what;
    EXPECT_TRUE(m.args.error().starts_with("invalid args for command `save_config`: "))
        << c.what << ": " << m.args.error();
    EXPECT_NE(m.args.error().find(c.reason), std::string::npos) << c.what << ": " << m.args.error();
  }
}

TEST(BridgeMessage, WhatCarriesNoSecretCarriesNoToken) {
  // The replace turns the outer key "t" at index 2 into "u", leaving
  // {"u":"secret",...,"a":{"t":"secret"}}, so the only "t" sits inside the arguments. A numeric
  // "t" gives no token either.
  for (std::string text :
       {std::string("not json"), std::string(R"(["secret","get_config"])"),
        std::string(R"({"t":1,"c":"get_config"})"),
        // A secret nested in the arguments is not the message's secret.
        envelope("get_config", R"({"t":"secret"})").replace(2, 1, "u"), nested(100000, false)}) {
    // The cut to 80 characters keeps a failure from printing the unclosed text, which runs to
    // 600,000.
    EXPECT_FALSE(read_message(text).token) << text.substr(0, 80);
  }
}

}  // namespace
