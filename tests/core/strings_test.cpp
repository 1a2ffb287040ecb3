#include "core/strings.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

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

TEST(EscapeForLog, ALeadByteAtTheEndIsEscapedWithoutReadingPastIt) {
  // Each text sits in a buffer of exactly its size, so a read past its end
  // is one the address sanitizer sees.
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"\xC2", 512, "\\xc2"},
      {"ok\xE2\x80", 512, "ok\\xe2\\x80"},
      {"\xF0\x9F\x98", 512, "\\xf0\\x9f\\x98"},
      // Cut inside a sequence: the byte after the cut is not looked at.
      {"\xC2\x85", 1, "\\xc2…"},
      {"\xC2\xA0", 1, "\\xc2…"},
  };
  for (const auto& c : cases) {
    auto buf = std::make_unique<char[]>(c.in.size());
    std::copy(c.in.begin(), c.in.end(), buf.get());
    EXPECT_EQ(strings::escape_for_log(std::string_view(buf.get(), c.in.size()), c.max), c.out)
        << c.in;
  }
}
