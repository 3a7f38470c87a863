#include "internal/product/search_score.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "internal/product/unicode_class.h"

namespace quelmar::product {

namespace {

// Lower-cased ASCII letters and digits; 0 for every other ASCII byte.
constexpr auto kAsciiKeep = [] {
  std::array<char, 128> table{};
  for (int c = '0'; c <= '9'; ++c) table[size_t(c)] = char(c);
  for (int c = 'a'; c <= 'z'; ++c) table[size_t(c)] = char(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[size_t(c)] = char(c + 32);
  return table;
}();

}  // namespace

void AppendNormalized(std::string& out, std::string_view text) {
  const size_t start = out.size();
  bool after_separator = true;  // so that leading separators vanish
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      if (char c = kAsciiKeep[b]) {
        out.push_back(c);
        after_separator = false;
        continue;
      }
    } else if (char32_t r = SimpleLower(DecodeRune(text, i)); IsLetterOrDigit(r)) {
      AppendRune(out, r);
      after_separator = false;
      continue;
    }
    if (!after_separator) {
      out.push_back(' ');
      after_separator = true;
    }
  }
  if (out.size() > start && out.back() == ' ') out.pop_back();
}

std::string normalizeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendNormalized(out, text);
  return out;
}

int levenshtein(std::u32string_view a, std::u32string_view b) {
  if (a.empty()) return int(b.size());
  if (b.empty()) return int(a.size());
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = int(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = int(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

uint64_t RuneMaskBit(char32_t r) {
  if (r >= 'a' && r <= 'z') return uint64_t{1} << (r - 'a');
  if (r >= '0' && r <= '9') return uint64_t{1} << (26 + (r - '0'));
  // Bits 36 to 63 for everything else.
  uint32_t h = uint32_t(r) * 2654435761u;
  return uint64_t{1} << (36 + (h >> 16) % 28);
}

SearchToken MeasureWord(std::string_view word) {
  SearchToken t{0, 0, uint32_t(word.size()), 0};
  for (size_t i = 0; i < word.size();) {
    const auto b = static_cast<unsigned char>(word[i]);
    t.mask |= b < 0x80 ? RuneMaskBit(b) : RuneMaskBit(DecodeRune(word, i));
    if (b < 0x80) ++i;
    ++t.runes;
  }
  return t;
}

std::vector<SearchToken> TokenizeNormalized(std::string_view normalized) {
  std::vector<SearchToken> tokens;
  size_t start = 0;
  while (start < normalized.size()) {
    size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    SearchToken t = MeasureWord(normalized.substr(start, end - start));
    t.offset = uint32_t(start);
    tokens.push_back(t);
    start = end + 1;
  }
  return tokens;
}

namespace {

// The edit bound of rule 3 for a query word of n runes.
int maxEditsFor(size_t n) {
  if (n <= 3) return 0;
  if (n <= 6) return 1;
  return 2;
}

// The edit bound of rule 4 (prefix edits) for a query word of n >= 3 runes.
int prefixEditBound(size_t n) { return n > 4 ? 2 : 1; }

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Edit distance between a (n runes) and b (m runes), exact when it is at
// most k and k + 1 otherwise. Only the diagonal band |i - j| <= k is
// computed: a path of cost at most k never leaves it. Needs |n - m| <= k.
template <typename B>
int BoundedDistance(const char32_t* a, size_t n, const B* b, size_t m, int k, ScoreScratch& s) {
  const int inf = k + 1;
  if (s.row_a.size() < m + 2) {
    s.row_a.resize(m + 2);
    s.row_b.resize(m + 2);
  }
  int* prev = s.row_a.data();
  int* cur = s.row_b.data();
  for (size_t j = 0; j <= m + 1; ++j) prev[j] = j <= size_t(k) ? int(j) : inf;
  for (size_t i = 1; i <= n; ++i) {
    size_t lo = i > size_t(k) + 1 ? i - size_t(k) : 1;
    size_t hi = std::min(m, i + size_t(k));
    cur[lo - 1] = lo == 1 ? std::min(int(i), inf) : inf;
    int row_min = cur[lo - 1];
    const char32_t ai = a[i - 1];
    for (size_t j = lo; j <= hi; ++j) {
      int v = prev[j - 1] + (char32_t(b[j - 1]) == ai ? 0 : 1);
      v = std::min(v, prev[j] + 1);
      v = std::min(v, cur[j - 1] + 1);
      v = std::min(v, inf);
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    if (hi + 1 <= m + 1) cur[hi + 1] = inf;
    if (row_min >= inf) return inf;
    std::swap(prev, cur);
  }
  return prev[m];
}

// Distance between q and the first `take` runes of t, bounded by k.
int TokenDistance(const SearchQuery::Word& q, const TokenView& t, size_t take, int k,
                  ScoreScratch& s) {
  if (t.runes == t.text.size()) {  // ASCII: bytes are runes
    return BoundedDistance(q.runes.data(), q.runes.size(),
                           reinterpret_cast<const unsigned char*>(t.text.data()), take, k, s);
  }
  s.token_runes.clear();
  std::string_view text = t.text;
  for (size_t i = 0; i < text.size() && s.token_runes.size() < take;) {
    s.token_runes.push_back(DecodeRune(text, i));
  }
  return BoundedDistance(q.runes.data(), q.runes.size(), s.token_runes.data(), take, k, s);
}

// Whether `want` has at most `k` bits that `have` lacks (k is 0, 1 or 2).
// Clears the lowest bit k times: cheaper than a population count on CPUs
// that lack the instruction.
inline bool MissingAtMost(uint64_t want, uint64_t have, int k) {
  uint64_t x = want & ~have;
  for (int i = 0; i < k && x != 0; ++i) x &= x - 1;
  return x == 0;
}

// Every score rules 3 to 5 can give is below this; at or above it only an
// exact word (1.0) or a prefix (0.9) can still raise the best score.
constexpr double kFuzzyCeiling = 0.65;

}  // namespace

namespace {

// Rules 1 and 2 alone: 1.0 for the same word, 0.9 when t begins with q.
inline double ExactOrPrefix(std::string_view q, std::string_view t) {
  if (t.size() < q.size() || t[0] != q[0]) return 0;
  if (std::memcmp(t.data(), q.data(), q.size()) != 0) return 0;
  return t.size() == q.size() ? 1.0 : 0.9;
}

inline double PairScore(const SearchQuery::Word& q, const TokenView& t, ScoreScratch& scratch) {
  std::string_view qt = q.text;
  std::string_view tt = t.text;
  if (double s = ExactOrPrefix(qt, tt); s > 0) return s;
  const size_t n = q.runes.size();
  const int bound = maxEditsFor(n);
  // A rune of q absent from t costs at least one edit, also against any
  // prefix of t.
  if (bound > 0 && MissingAtMost(q.mask, t.mask, bound) &&
      size_t(std::abs(int64_t(n) - int64_t(t.runes))) <= size_t(bound)) {
    int d = TokenDistance(q, t, t.runes, bound, scratch);
    if (d <= bound) return 0.8 - 0.15 * d;
  }
  if (n >= 3 && t.runes >= n) {
    const int limit = prefixEditBound(n);
    if (MissingAtMost(q.mask, t.mask, limit)) {
      int d = TokenDistance(q, t, n, limit, scratch);
      if (d <= limit) return 0.72 - 0.1 * d;
    }
  }
  if (qt.size() >= 3 && MissingAtMost(q.mask, t.mask, 0) && Contains(tt, qt)) return 0.55;
  return 0;
}

}  // namespace

double tokenPairScore(const SearchQuery::Word& q, const TokenView& t, ScoreScratch& scratch) {
  return PairScore(q, t, scratch);
}

double bestTokenScore(const SearchQuery::Word& q, const SearchEntryView& entry, ScoreScratch& scratch) {
  if (!MissingAtMost(q.mask, entry.mask, q.allowed_missing)) return 0;  // no rule can apply
  double best = 0;
  for (uint32_t k = 0; k < entry.token_count; ++k) {
    const TokenView t = entry.token(k);
    double score = best >= kFuzzyCeiling ? ExactOrPrefix(q.text, t.text) : PairScore(q, t, scratch);
    if (score > best) best = score;
    if (score == 1.0) break;
  }
  if (best < 0.5 && q.text.size() >= 3 && MissingAtMost(q.mask, entry.mask, 0) &&
      Contains(entry.des_name, q.text)) {
    return 0.5;
  }
  return best;
}

double nameScore(const SearchQuery& query, const SearchEntryView& entry, ScoreScratch& scratch) {
  const std::string& compact = query.compact();
  if (MissingAtMost(query.compact_mask(), entry.mask, 0)) {
    size_t at = entry.des_name.find(compact);
    if (at != std::string_view::npos) {
      double base = at == 0 ? 0.95 : 0.85;
      double bonus = entry.des_name.empty()
                         ? 0
                         : 0.05 * double(compact.size()) / double(entry.des_name.size());
      return base + bonus;
    }
  }
  const auto& words = query.words();
  double sum = 0;
  for (const auto& w : words) {
    double s = bestTokenScore(w, entry, scratch);
    if (s == 0) return 0;
    sum += s;
  }
  double result = 0.8 * (sum / double(words.size()));
  if (entry.token_count > 0 && StartsWith(entry.token(0).text, words[0].text)) result += 0.05;
  return result;
}

double skuScore(const SearchQuery& query, const SearchEntryView& entry) {
  const std::string& compact = query.compact();
  if (entry.sku_des.empty() || compact.size() < 2) return 0;
  if (StartsWith(entry.sku_des, compact)) {
    return 0.9 + 0.05 * double(compact.size()) / double(entry.sku_des.size());
  }
  if (compact.size() >= 3 && Contains(entry.sku_des, compact)) return 0.6;
  return 0;
}

double scoreEntry(const SearchQuery& query, const SearchEntryView& entry, ScoreScratch& scratch) {
  if (query.compact().empty() || query.words().empty()) return 0;
  return std::max(nameScore(query, entry, scratch), skuScore(query, entry));
}

SearchQuery::SearchQuery(std::string_view query) {
  std::string normalized = normalizeText(query);
  for (const SearchToken& t : TokenizeNormalized(normalized)) {
    Word w;
    w.text = normalized.substr(t.offset, t.size);
    w.mask = t.mask;
    for (size_t i = 0; i < w.text.size();) w.runes.push_back(DecodeRune(w.text, i));
    const size_t n = w.runes.size();
    // Rules 3 and 4 tolerate this many edits; exact, prefix and
    // containment tests tolerate none.
    w.allowed_missing = n >= 3 ? std::max(maxEditsFor(n), prefixEditBound(n)) : 0;
    compact_ += w.text;
    compact_mask_ |= w.mask;
    words_.push_back(std::move(w));
  }
}

}  // namespace quelmar::product
