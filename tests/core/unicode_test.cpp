#include "core/unicode.hpp"

#include <gtest/gtest.h>

namespace u = brevanto::unicode;

TEST(Unicode, ValidatesAndReplacesIllFormedBytes) {
  EXPECT_TRUE(u::is_valid_utf8("Привет, world"));
  EXPECT_FALSE(u::is_valid_utf8("a\xff"));
  EXPECT_FALSE(u::is_valid_utf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(u::is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(u::is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(u::is_valid_utf8("\xE2\x82"));          // cut short
  EXPECT_EQ(u::to_valid_utf8("a\xff"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(u::to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");
}

TEST(Unicode, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(u::trim(" \t\u00A0x y\u3000\n"), "x y");
  EXPECT_EQ(u::trim("\u2003"), "");
  EXPECT_TRUE(u::is_blank(""));
  EXPECT_TRUE(u::is_blank(" \u2028 "));
  EXPECT_FALSE(u::is_blank(" _ "));
  EXPECT_EQ(u::trim("\u200Bx"), "\u200Bx");  // zero-width space is not white space
}

TEST(Unicode, LowerCasesFully) {
  EXPECT_EQ(u::to_lower("MODS"), "mods");
  EXPECT_EQ(u::to_lower("ЁЖИК"), "ёжик");
  EXPECT_EQ(u::to_lower("\u0130"), "i\u0307");  // one code point becomes two
  EXPECT_EQ(u::to_lower("\u212A"), "k");
}
