#include "core/unicode.hpp"

#include <gtest/gtest.h>

namespace u = brevanto::unicode;

TEST(Unicode, ReplacesIllFormedBytes) {
  EXPECT_EQ(u::to_valid_utf8("Привет"), "Привет");
  EXPECT_EQ(u::to_valid_utf8("a\xff"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(u::to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(u::to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unicode, BlankMeansUnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(u::is_blank(""));
  EXPECT_TRUE(u::is_blank(" \u2028\u3000\t"));
  EXPECT_FALSE(u::is_blank(" _ "));
  EXPECT_FALSE(u::is_blank("\u200B"));  // zero-width space is not white space
}

TEST(Unicode, LowerCasesFully) {
  EXPECT_EQ(u::to_lower("MODS"), "mods");
  EXPECT_EQ(u::to_lower("ЁЖИК"), "ёжик");
  EXPECT_EQ(u::to_lower("\u0130"), "i\u0307");  // one code point becomes two
  EXPECT_EQ(u::to_lower("\u212A"), "k");
}
