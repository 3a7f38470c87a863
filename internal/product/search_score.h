// How the product search compares a query with one product.
//
// Texts are first normalised: lower case, letters and decimal digits kept,
// every run of other characters turned into one space. A product is then
// scored by its compact name (the normalised name without spaces), its name
// words and its compact SKU code; the search keeps scores of at least 0.45.
//
// These functions are pure. They skip work only where the skipped test
// provably cannot change the score (a length difference or missing
// characters that already exceed the edit bound, a best word score that
// only an exact or prefix match can still beat), so they give exactly the
// score the plain rules give; the tests compare them with a literal
// implementation of the rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::product {

// Lower-cases rune by rune and keeps letters and decimal digits; any other
// rune (an invalid UTF-8 byte counts as U+FFFD) becomes one space, runs of
// them collapse, and the result carries no leading or trailing space.
// "  Mango-Juice 1.5L!!" -> "mango juice 1 5l".
[[nodiscard]] std::string normalizeText(std::string_view text);
// The same, appended to `out` (which should be empty or end in a non-space).
void AppendNormalized(std::string& out, std::string_view text);

// Edit distance (insertion, deletion, substitution each cost 1).
[[nodiscard]] int levenshtein(std::u32string_view a, std::u32string_view b);

// A bit per character class: one per ASCII letter and digit, the other runes
// hashed onto the remaining bits. A bit of a query word missing from a
// product word proves at least one edit between them.
uint64_t RuneMaskBit(char32_t r);

// One word of a normalised text, stored as its place in that text.
struct SearchToken {
  uint64_t mask;    // RuneMaskBit of every rune
  uint32_t offset;  // bytes from the start of the text
  uint32_t size;    // bytes
  uint32_t runes;
};

// A word with its text, as the scorer compares it.
struct TokenView {
  std::string_view text;
  uint32_t runes;
  uint64_t mask;
};

// What the scorer reads of one product. The words lie inside des_name (the
// compact name is the words laid end to end).
struct SearchEntryView {
  std::string_view des_name;  // normalised name without spaces
  std::string_view sku_des;   // normalised SKU code without spaces ("" when none)
  const SearchToken* tokens;  // the name words, in order
  uint32_t token_count;
  uint64_t mask;              // union of the tokens' masks

  TokenView token(uint32_t k) const {
    const SearchToken& t = tokens[k];
    return {des_name.substr(t.offset, t.size), t.runes, t.mask};
  }
};

// Splits a normalised text into its words (offsets into `normalized`).
std::vector<SearchToken> TokenizeNormalized(std::string_view normalized);
// Mask and rune count of one word.
SearchToken MeasureWord(std::string_view word);

// A query prepared once for a whole scan.
class SearchQuery {
 public:
  struct Word {
    std::string text;
    std::u32string runes;
    uint64_t mask = 0;
    int allowed_missing = 0;  // most mask bits it may lack and still score
  };

  explicit SearchQuery(std::string_view query);

  // True when the query holds no letter or digit.
  bool empty() const { return words_.empty(); }
  const std::vector<Word>& words() const { return words_; }
  const std::string& compact() const { return compact_; }
  uint64_t compact_mask() const { return compact_mask_; }

 private:
  std::vector<Word> words_;
  std::string compact_;
  uint64_t compact_mask_ = 0;
};

// Work space for one thread's scan: reused so that scoring allocates nothing.
struct ScoreScratch {
  std::u32string token_runes;
  std::vector<int> row_a, row_b;
};

[[nodiscard]] double tokenPairScore(const SearchQuery::Word& q, const TokenView& t, ScoreScratch& scratch);
[[nodiscard]] double bestTokenScore(const SearchQuery::Word& q, const SearchEntryView& entry, ScoreScratch& scratch);
[[nodiscard]] double nameScore(const SearchQuery& query, const SearchEntryView& entry, ScoreScratch& scratch);
[[nodiscard]] double skuScore(const SearchQuery& query, const SearchEntryView& entry);
[[nodiscard]] double scoreEntry(const SearchQuery& query, const SearchEntryView& entry, ScoreScratch& scratch);

}  // namespace quelmar::product
