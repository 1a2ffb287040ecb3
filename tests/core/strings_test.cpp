#include "core/strings.hpp"

#include <gtest/gtest.h>

namespace strings = brevanto::strings;

TEST(EscapeForLog, KeepsTextAndEscapesWhatCouldForgeALine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"обычный text 123", "обычный text 123"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"esc\x1b[31m del\x7f nul" + std::string(1, '\0'), "esc\\x1b[31m del\\x7f nul\\x00"},
      {"back\\slash", "back\\\\slash"},
      {"bad \xff\xc3 utf", "bad \\xff\\xc3 utf"},
      {"sep\xE2\x80\xA8"
       "c1\xC2\x85",
       "sep\\xe2\\x80\\xa8c1\\xc2\\x85"},
      {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(strings::escape_for_log(c.in), c.out) << c.in;
  EXPECT_EQ(strings::escape_for_log(std::string(600, 'x'), 512), std::string(512, 'x') + "…");
  EXPECT_EQ(strings::escape_for_log("abc", 3), "abc");
}
