// Arabic letters take their contextual forms; everything else, and the
// order of the text, stays as it was.
#include "internal/pdf/shaper.h"

#include <gtest/gtest.h>

#include "internal/core/utf8.h"

namespace quelmar::pdf {
namespace {

TEST(ArabicShaper, LettersTakeTheirContextualForms) {
  struct Case {
    const char* name;
    std::u32string in;
    std::u32string out;
  };
  // Beh shows how to read the rows: FE8F is its isolated form, FE90 final, FE91 initial and FE92
  // medial, so three in a row give FE91 FE92 FE90. Dal and alef do not join to the letter after
  // them, so in dal, alef, dal each one stays isolated.
  const Case cases[] = {
      {"isolated beh", U"\u0628", U"\uFE8F"},
      {"initial and final", U"\u0628\u0628", U"\uFE91\uFE90"},
      {"initial, medial and final", U"\u0628\u0628\u0628", U"\uFE91\uFE92\uFE90"},
      {"a name", U"\u0645\u062D\u0645\u062F", U"\uFEE3\uFEA4\uFEE4\uFEAA"},
      {"letters that join only to the right", U"\u062F\u0627\u062F", U"\uFEA9\uFE8D\uFEA9"},
      {"lam and alef stay two code points", U"\u0644\u0627", U"\uFEDF\uFE8E"},
      {"a blank ends a word", U"\u0628 \u0628", U"\uFE8F \uFE8F"},
      {"a vowel mark does not break the join", U"\u0628\u064E\u0628", U"\uFE91\u064E\uFE90"},
      {"Persian peh", U"\u067E\u067E", U"\uFB58\uFB57"},
      {"Latin unchanged", U"Invoice 42, ok.", U"Invoice 42, ok."},
      {"Latin before Arabic", U"Ali \u0639\u0644\u064A", U"Ali \uFECB\uFEE0\uFEF2"},
      {"Latin between letters breaks the join", U"\u0628A\u0628", U"\uFE8FA\uFE8F"},
      {"Arabic-Indic digits unchanged", U"\u0661\u0662\u0663", U"\u0661\u0662\u0663"},
      {"presentation forms pass unchanged", U"\uFEE3\uFEA4", U"\uFEE3\uFEA4"},
      {"empty", U"", U""},
  };
  // The rows share one shaper, so joining state left over from one call would show up in the next
  // row.
  auto shaper = NewArabicShaper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shaper->Shape(c.in), c.out);
    // The UTF-8 entry point must agree with the UTF-32 one on the same row.
    EXPECT_EQ(shaper->ShapeUtf8(EncodeUtf8(c.in)), EncodeUtf8(c.out));
  }
}

TEST(ArabicShaper, InvalidUtf8ReadsAsReplacementCharacters) {
  auto shaper = NewArabicShaper();
  // FF cannot begin a UTF-8 sequence and becomes one U+FFFD. D8 A8 then decodes to U+0628, which
  // comes out isolated because the replacement character does not join.
  EXPECT_EQ(shaper->ShapeUtf8("\xff\xd8\xa8"), "\uFFFD\uFE8F");
}

}  // namespace
}  // namespace quelmar::pdf
