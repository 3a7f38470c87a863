// The regular expressions of JSON Schema ("pattern", "patternProperties").
//
// Schemas write their patterns in the ECMAScript dialect. std::regex would
// read them, but it matches by deep recursion: on a 1 MB thread stack ".+"
// overflows with a few thousand characters of input. This matcher compiles a
// pattern into a small automaton and runs every alternative in lock step
// (one pass over the input, no backtracking), so its stack use does not grow
// with the input and its time is linear in it.
//
// Supported: literals and escapes (\d \D \w \W \s \S \t \n \r \v \f \0 \cX
// \xHH \uHHHH and escaped punctuation), ".", classes "[...]" with ranges and
// negation, "^" and "$" (whole text), \b and \B, groups "(...)", "(?:...)",
// "(?<name>...)", alternation and the quantifiers * + ? {n} {n,} {n,m} (lazy
// forms accepted: they do not change whether a text matches). Refused at
// compile time: back-references and look-around, which cannot run without
// backtracking. Matching is by Unicode code point (UTF-8 input; a byte that
// is not valid UTF-8 counts as one U+FFFD).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::httpkit {

class SchemaRegex {
 public:
  // A pattern the matcher cannot read gives an error naming the fault.
  [[nodiscard]] static Result<SchemaRegex> Compile(std::string_view pattern);

  // True when the pattern matches somewhere in `text` (not anchored unless
  // the pattern says so, as JSON Schema requires). Safe to call from several
  // threads at once.
  [[nodiscard]] bool Search(std::string_view text) const;

  struct CharClass {
    std::vector<std::pair<char32_t, char32_t>> ranges;  // sorted, merged
    bool Contains(char32_t c) const;
  };
  enum class Op : uint8_t { kClass, kSplit, kJmp, kMatch, kBegin, kEnd, kWordBoundary, kNotWordBoundary };
  struct Inst {
    Op op;
    int x = 0;  // kClass: class index; kSplit/kJmp: target
    int y = 0;  // kSplit: second target
  };

 private:
  SchemaRegex() = default;

  std::vector<Inst> program_;
  std::vector<CharClass> classes_;
};

// Decodes UTF-8 into code points; each invalid byte becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text);

}  // namespace quelmar::httpkit
