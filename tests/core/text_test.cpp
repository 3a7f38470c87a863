#include "internal/core/text.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

TEST(TrimSpace, AsciiAndUnicodeBlanksAtBothEnds) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n a b \v\f", "a b"},
      {"\xC2\xA0x\xE2\x80\x83", "x"},          // no-break space, em space
      {"\xE3\x80\x80\xE5\x90\x8D\xE3\x80\x80", "\xE5\x90\x8D"},  // ideographic spaces around a letter
      {"x\xC3\xA9", "x\xC3\xA9"},               // a letter at the end is kept whole
      {" \xFF ", "\xFF"},                       // invalid bytes are not blanks
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
  EXPECT_TRUE(IsBlank(" \t"));
  EXPECT_FALSE(IsBlank(" a "));
}

}  // namespace
}  // namespace quelmar
