/*
 * Checks DecodeUtf8 and EncodeUtf8 against each other over sequences of one to four bytes, then
 * over input that neither can represent.
 */
#include "internal/core/utf8.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

TEST(Utf8, WholeTextsBothWays) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u32string runes;
  };
  const Case cases[] = {
      {"ASCII", "abc", U"abc"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", U"\u00e9\u20ac\U0001F600"},
      {"Arabic", "\xd9\x85\xd8\xad", U"\u0645\u062D"},
      {"empty", "", U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeUtf8(c.utf8), c.runes);
    EXPECT_EQ(EncodeUtf8(c.runes), c.utf8);
  }
}

TEST(Utf8, WhatCannotBeReadOrWrittenBecomesTheReplacementCharacter) {
  // The cut-off sequence E2 82 gives one replacement per byte, hence two. The literal is split so
  // that b is not read as part of the \xff escape.
  EXPECT_EQ(DecodeUtf8("a\xff" "b\xe2\x82"), U"a\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(EncodeUtf8(std::u32string{U'a', char32_t(0xD800), char32_t(0x110000)}), "a\uFFFD\uFFFD");
}

}  // namespace
}  // namespace quelmar
