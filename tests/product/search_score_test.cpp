// Normalisation and scoring of the product search.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "internal/product/search_index.h"
#include "internal/product/search_score.h"
#include "internal/product/unicode_class.h"

namespace quelmar::product {
namespace {

TEST(NormalizeText, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"  Mango-Juice 1.5L!!", "mango juice 1 5l"},
      {"-- !!", ""},
      {"", ""},
      {"a", "a"},
      {"   ", ""},
      {"ÉCOLE Straße", "école straße"},
      {"ΑΘΗΝΑ ΣΟΦΙΑ", "αθηνα σοφια"},   // capital sigma: simple mapping, no final form
      {"ВОДА Ёлка", "вода ёлка"},
      {"İstanbul", "istanbul"},          // one rune to one rune: plain i
      {"ǅemal", "ǆemal"},                // title case letter
      {"ＡＢＣ１２", "ａｂｃ１２"},       // full-width letters and digits
      {"حليب ٣٤٥", "حليب ٣٤٥"},          // Arabic letters and Arabic-Indic digits
      {"牛奶 500ml", "牛奶 500ml"},
      {"१२ x² ½ Ⅻ", "१२ x"},             // Nd kept; No and Nl are separators
      {"Cafe\xCC\x81 au lait", "cafe au lait"},  // a combining mark separates
      {"ab\xFF" "cd", "ab cd"},          // an invalid byte is a separator
      {"ab\xC3", "ab"},                  // truncated sequence at the end
      {"x\xC0\x80y", "x y"},             // overlong NUL: two invalid bytes, one space
      {"x\xED\xA0\x80y", "x y"},         // encoded surrogate
      {"x\xF4\x90\x80\x80y", "x y"},     // above U+10FFFF
      {"tab\there\nnew", "tab here new"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeText(c.in), c.want) << c.in;
}

TEST(UnicodeClass, DecodeAdvancesOneByteOnInvalidInput) {
  std::string s = "\xE2\x82";  // truncated three-byte sequence
  size_t i = 0;
  EXPECT_EQ(DecodeRune(s, i), kReplacementRune);
  EXPECT_EQ(i, 1u);
  std::string euro = "\xE2\x82\xAC";
  i = 0;
  EXPECT_EQ(DecodeRune(euro, i), U'€');
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(SimpleLower(U'Ω'), U'ω');
  EXPECT_EQ(SimpleLower(U'Ā'), U'ā');
  EXPECT_EQ(SimpleLower(U'ā'), U'ā');
  EXPECT_EQ(SimpleLower(U'K'), U'k');  // Kelvin sign
  EXPECT_FALSE(IsLetterOrDigit(U'€'));
  EXPECT_TRUE(IsLetterOrDigit(U'ß'));
}

// Scores of one product against a query, through the snapshot's own layout.
double Score(std::string_view query, std::string_view name, std::string_view sku = "") {
  SearchSnapshot::Builder b;
  b.Add(SearchRow{1, name, sku});
  auto snap = b.Finish("sig");
  ScoreScratch scratch;
  return scoreEntry(SearchQuery(query), snap->View(snap->entries()[0]), scratch);
}

TEST(ScoreEntry, WorkedValuesAndRules) {
  struct Case {
    const char* query;
    const char* name;
    const char* sku;
    double want;
  };
  const Case cases[] = {
      // A product named "Mango-Juice 1.5L": compact name "mangojuice15l", 13 bytes.
      {"Mango", "Mango-Juice 1.5L", "", 0.95 + 0.05 * 5 / 13},
      {"juice", "Mango-Juice 1.5L", "", 0.85 + 0.05 * 5 / 13},
      {"1.5", "Mango-Juice 1.5L", "", 0.85 + 0.05 * 2 / 13},
      {"mangi", "Mango-Juice 1.5L", "", 0.8 * 0.65},
      {"juise mango", "Mango-Juice 1.5L", "", 0.8 * (1.65 / 2)},
      {"juice zzz", "Mango-Juice 1.5L", "", 0},
      // Prefix edits for short words; no full edit distance below 4 runes.
      {"chp", "Milk chocolate", "", 0.8 * 0.62},
      {"cla", "Diet cola", "", 0},
      {"choclate", "Milk chocolate", "", 0.8 * 0.65},
      // Two edits at 7 runes or more.
      {"chocolatte", "Milk chocolate", "", 0.8 * 0.65},
      {"chacolatte", "Milk chocolate", "", 0.8 * 0.5},
      {"chaclatte", "Milk chocolate", "", 0},  // three edits
      // Containment inside a word (rule 5) and inside the compact name only.
      {"ola", "Pepsicola", "", 0.85 + 0.05 * 3 / 9},
      {"max colaz", "Pepsicolaz max", "", 0.8 * ((1.0 + 0.55) / 2)},
      {"lam ilk", "Salami Ilkley", "", 0.8 * ((0.55 + 0.9) / 2)},
      // First-word bonus.
      {"mang jui", "Mango Juice", "", 0.8 * 0.9 + 0.05},
      // One-letter query: nothing from the SKU, the name may contain it.
      {"a", "Banana", "A-100", 0.85 + 0.05 * 1 / 6},
      {"b", "Banana", "B-100", 0.95 + 0.05 * 1 / 6},
      // SKU scores.
      {"SKU-12", "Tea", "SKU-1234", 0.9 + 0.05 * 5 / 7},
      {"u12", "Tea", "SKU-1234", 0.6},
      {"12", "Tea", "SKU-1234", 0},
      {"tea", "Tea", "TEA-1", 1.0},  // name 0.95 + 0.05: the greater score
      {"", "Tea", "", 0},
      {"!!", "Tea", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Score(c.query, c.name, c.sku), c.want) << c.query << " / " << c.name;
  }
}

TEST(ScoreEntry, WorkedValuesRoundAsDocumented) {
  EXPECT_NEAR(Score("Mango", "Mango-Juice 1.5L"), 0.969, 0.0005);
  EXPECT_NEAR(Score("juice", "Mango-Juice 1.5L"), 0.869, 0.0005);
  EXPECT_NEAR(Score("1.5", "Mango-Juice 1.5L"), 0.858, 0.0005);
  EXPECT_DOUBLE_EQ(Score("mangi", "Mango-Juice 1.5L"), 0.52);
  EXPECT_DOUBLE_EQ(Score("juise mango", "Mango-Juice 1.5L"), 0.66);
}

double Pair(std::string_view q, std::string_view t) {
  SearchQuery query(q);
  std::string norm = normalizeText(t);
  SearchToken w = TokenizeNormalized(norm)[0];
  TokenView word{std::string_view(norm).substr(w.offset, w.size), w.runes, w.mask};
  ScoreScratch scratch;
  return tokenPairScore(query.words()[0], word, scratch);
}

// Edit bounds count runes; the containment and bonus rules count bytes.
TEST(TokenPairScore, RunesVersusBytes) {
  EXPECT_DOUBLE_EQ(Pair("cafe", "café"), 0.65);         // one rune apart, two bytes
  EXPECT_DOUBLE_EQ(Pair("móvil", "movilidad"), 0.62);   // prefix of 5 runes, one edit
  EXPECT_DOUBLE_EQ(Pair("éa", "xéa"), 0.55);            // 2 runes but 3 bytes: containment
  EXPECT_DOUBLE_EQ(Pair("ea", "xea"), 0);               // 2 bytes: no containment
  EXPECT_DOUBLE_EQ(Pair("ñam", "ñamx"), 0.9);
  EXPECT_DOUBLE_EQ(Pair("ñom", "ñamx"), 0.62);          // 3 runes: prefix edits only
  EXPECT_DOUBLE_EQ(Pair("ñom", "ñam"), 0.62);
  EXPECT_DOUBLE_EQ(Pair("вада", "вода"), 0.65);
  EXPECT_DOUBLE_EQ(Pair("водаа", "вода"), 0.65);
  // Bonus over bytes: "crèmefraîche" is 12 runes and 14 bytes.
  EXPECT_DOUBLE_EQ(Score("crème", "Crème Fraîche"), 0.95 + 0.05 * 6 / 14);
}

TEST(ScoreEntry, InvalidUtf8InNames) {
  // The invalid byte splits the name into the words "man" and "go"; the
  // compact name joins them again.
  EXPECT_DOUBLE_EQ(Score("mango", "Man\xFFgo"), 0.95 + 0.05 * 5 / 5);
  EXPECT_DOUBLE_EQ(Score("go", "Man\xFFgo"), 0.85 + 0.05 * 2 / 5);
  EXPECT_DOUBLE_EQ(Score("go man", "Man\xFFgo"), 0.8 * 1.0);
  EXPECT_DOUBLE_EQ(Score("mangi", "Man\xFFgo"), 0);  // no word of 5 runes to edit
  EXPECT_DOUBLE_EQ(Score("\xFF", "Man\xFFgo"), 0);
}

// ---------------------------------------------------------------------------
// The scorer skips work it can prove useless; a literal reading of the rules
// must give the very same numbers.

namespace literal {

std::u32string Runes(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out.push_back(DecodeRune(s, i));
  return out;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(' ', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string NoSpaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool Contains(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }

struct Entry {
  std::string des;
  std::vector<std::string> tokens;
  std::string sku;
};

double TokenPair(const std::string& q, const std::string& t) {
  if (q == t) return 1.0;
  if (StartsWith(t, q)) return 0.9;
  auto qr = Runes(q), tr = Runes(t);
  size_t n = qr.size();
  int bound = n <= 3 ? 0 : n <= 6 ? 1 : 2;
  if (bound > 0) {
    int d = levenshtein(qr, tr);
    if (d <= bound) return 0.8 - 0.15 * d;
  }
  if (n >= 3 && tr.size() >= n) {
    int d = levenshtein(qr, tr.substr(0, n));
    if ((n > 4 && d <= 2) || (n <= 4 && d <= 1)) return 0.72 - 0.1 * d;
  }
  if (q.size() >= 3 && Contains(t, q)) return 0.55;
  return 0;
}

double BestToken(const std::string& q, const Entry& e) {
  double best = 0;
  for (const auto& t : e.tokens) {
    double s = TokenPair(q, t);
    if (s > best) best = s;
    if (s == 1.0) break;
  }
  if (best < 0.5 && q.size() >= 3 && Contains(e.des, q)) return 0.5;
  return best;
}

double Name(const std::vector<std::string>& words, const std::string& compact, const Entry& e) {
  if (Contains(e.des, compact)) {
    double base = StartsWith(e.des, compact) ? 0.95 : 0.85;
    return base + (e.des.empty() ? 0 : 0.05 * double(compact.size()) / double(e.des.size()));
  }
  double sum = 0;
  for (const auto& w : words) {
    double s = BestToken(w, e);
    if (s == 0) return 0;
    sum += s;
  }
  double r = 0.8 * (sum / double(words.size()));
  if (!e.tokens.empty() && StartsWith(e.tokens[0], words[0])) r += 0.05;
  return r;
}

double Sku(const std::string& compact, const Entry& e) {
  if (e.sku.empty() || compact.size() < 2) return 0;
  if (StartsWith(e.sku, compact)) return 0.9 + 0.05 * double(compact.size()) / double(e.sku.size());
  if (compact.size() >= 3 && Contains(e.sku, compact)) return 0.6;
  return 0;
}

double Score(std::string_view query, std::string_view name, std::string_view sku) {
  std::string nq = normalizeText(query);
  auto words = Split(nq);
  std::string compact = NoSpaces(nq);
  if (compact.empty() || words.empty()) return 0;
  std::string nn = normalizeText(name);
  Entry e{NoSpaces(nn), Split(nn), NoSpaces(normalizeText(sku))};
  return std::max(Name(words, compact, e), Sku(compact, e));
}

}  // namespace literal

TEST(ScoreEntry, SameAsTheLiteralRulesOnRandomTexts) {
  // A small alphabet makes near misses, shared prefixes and repeated words
  // common; the non-ASCII letters take the rune-decoding paths.
  const std::vector<std::string> alphabet = {"a", "b", "c", "o", "l", "e", "é", "ж", "1", " ", "-"};
  std::mt19937 rng(20240501);
  auto text = [&](int max_len) {
    std::string s;
    int len = int(rng() % unsigned(max_len)) + 1;
    for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  int retained = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string name = text(24), sku = rng() % 3 ? text(8) : "", query = text(i % 2 ? 6 : 12);
    double want = literal::Score(query, name, sku);
    ASSERT_EQ(Score(query, name, sku), want) << "query '" << query << "' name '" << name << "' sku '"
                                             << sku << "'";
    if (want >= 0.45) ++retained;
  }
  EXPECT_GT(retained, 1000);  // the comparison covered many retained scores
}

}  // namespace
}  // namespace quelmar::product
