/*
 * Turns a pattern into a flat list of instructions and runs that list over decoded text. Compile
 * decodes the pattern, Parser builds a Node tree and fills the class table beside it, and Emitter
 * flattens the tree into the program, which Compile closes with a match instruction. Search keeps
 * the set of instructions alive at the current character and moves the whole set forward one
 * character at a time. Parser and Emitter write straight into the SchemaRegex being built, and
 * class nodes hold indexes into its table, so the order of that table must not change once parsing
 * has begun.
 */
#include "internal/httpkit/json_schema_regex.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

namespace quelmar::httpkit {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kReplacement = 0xFFFD;
// Bounds that keep a compiled pattern small: counted repetition copies its
// body, and the parser recurses once per group.
constexpr size_t kMaxProgram = 20000;
// Bounds Emit as well as the parser, since Emit recurses through the tree that the groups built.
constexpr int kMaxNesting = 100;
// The error text in Quantify spells this number out, so the two have to change together.
constexpr int kMaxCount = 1000;

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// Sorts ranges and joins those that overlap or touch: a-c, b-e and f-h become the single range
// a-h. Both Complement and the binary search in CharClass::Contains rely on this form.
Ranges Normalize(Ranges r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (const auto& [lo, hi] : r) {
    if (!out.empty() && lo <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, hi);
    } else {
      out.emplace_back(lo, hi);
    }
  }
  return out;
}

// Walks the gaps between ranges, with `next` as the first code point not yet accounted for. Digits
// give two ranges, 0 to '/' and ':' to 0x10FFFF. The input must be sorted and free of overlaps, or
// a gap would be reported twice or wrongly. An empty input yields the whole code point range.
Ranges Complement(const Ranges& sorted) {
  Ranges out;
  char32_t next = 0;
  for (const auto& [lo, hi] : sorted) {
    // A range that starts at 0 leaves no gap before it, and the test also keeps `lo - 1` from
    // wrapping around.
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= kMaxCodePoint) out.emplace_back(next, kMaxCodePoint);
  return out;
}

const Ranges& Digits() {
  static const Ranges r{{'0', '9'}};
  return r;
}
const Ranges& WordChars() {
  static const Ranges r = Normalize({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}});
  return r;
}
const Ranges& Spaces() {
  // The first range, tab to carriage return, takes in line feed, vertical tab and form feed as
  // well.
  static const Ranges r = Normalize({{'\t', '\r'}, {' ', ' '}, {0xA0, 0xA0}, {0x1680, 0x1680},
                                     {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
                                     {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}});
  return r;
}
const Ranges& NotLineTerminator() {
  static const Ranges r = Complement(Normalize({{'\n', '\n'}, {'\r', '\r'}, {0x2028, 0x2029}}));
  return r;
}

// Must accept the same characters as WordChars, so that \b and \w agree on what a word is.
bool IsWordChar(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The pattern as a tree, before it becomes a program.
struct Node {
  enum Kind { kEmpty, kClass, kBegin, kEnd, kWordBoundary, kNotWordBoundary, kConcat, kAlt, kRepeat };
  Kind kind = kEmpty;
  int cls = 0;
  int min = 0;
  int max = 0;  // -1: unbounded
  std::vector<Node> kids;
};

// Recursive descent over the decoded pattern: Alternation calls Concatenation, which reads an Atom
// and lets Quantify wrap it, and a group leads back to Alternation one level deeper. All of them
// share pos_, the next unread character. Errors travel through error_, so a returned node means
// something only while error_ is empty.
class Parser {
 public:
  Parser(std::u32string pattern, std::vector<SchemaRegex::CharClass>& classes)
      : p_(std::move(pattern)), classes_(classes) {}

  Result<Node> Parse() {
    Node n = Alternation(0);
    if (!error_.empty()) return Status::Error(error_);
    // At depth 0 only a ')' without its '(' can stop Alternation before the end of the pattern.
    if (pos_ < p_.size()) return Status::Error(fmt::format("unmatched ')' at position {}", pos_));
    return n;
  }

 private:
  bool AtEnd() const { return pos_ >= p_.size(); }
  // Returns 0 at the end, but a pattern may also contain a real NUL, so callers for whom the
  // difference matters ask AtEnd too.
  char32_t Peek() const { return AtEnd() ? 0 : p_[pos_]; }
  // Keeps the first message and moves pos_ to the end, which stops every loop still running up the
  // call chain. Later complaints caused by that jump, such as a missing ')', are therefore
  // dropped.
  void Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    pos_ = p_.size();
  }
  int AddClass(Ranges r) {
    classes_.push_back({Normalize(std::move(r))});
    return static_cast<int>(classes_.size()) - 1;
  }
  Node ClassNode(Ranges r) {
    Node n;
    n.kind = Node::kClass;
    n.cls = AddClass(std::move(r));
    return n;
  }

  Node Alternation(int depth) {
    if (depth > kMaxNesting) {
      Fail("groups nested too deeply");
      return {};
    }
    Node first = Concatenation(depth);
    if (Peek() != '|' || AtEnd()) return first;
    Node alt;
    alt.kind = Node::kAlt;
    alt.kids.push_back(std::move(first));
    while (!AtEnd() && Peek() == '|') {
      ++pos_;
      alt.kids.push_back(Concatenation(depth));
    }
    return alt;
  }

  Node Concatenation(int depth) {
    Node cat;
    cat.kind = Node::kConcat;
    // Leaves '|' and ')' unread for the caller. With nothing before them the node has no kids and
    // matches the empty text, which is how "a|" accepts any input.
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      std::optional<Node> atom = Atom(depth);
      if (!atom) return cat;
      Quantify(*atom);
      cat.kids.push_back(std::move(*atom));
    }
    return cat;
  }

  // Reads "{n}", "{n,}" or "{n,m}" at pos_; nullopt (pos_ unchanged) when the
  // brace does not start a quantifier, in which case it is a literal.
  std::optional<std::pair<int, int>> Braces() {
    size_t i = pos_ + 1;
    auto number = [&](int& out) {
      size_t start = i;
      long v = 0;
      while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') {
        // Capping the value keeps a long run of digits from overflowing, and the cap is still far
        // above kMaxCount, so Quantify refuses such a count.
        v = std::min<long>(v * 10 + (p_[i] - '0'), 1000000);
        ++i;
      }
      out = static_cast<int>(v);
      return i > start;
    };
    int lo = 0;
    int hi = 0;
    // At least one digit must come first, so "{,5}" is literal text.
    if (!number(lo)) return std::nullopt;
    if (i < p_.size() && p_[i] == '}') {
      pos_ = i + 1;
      return std::make_pair(lo, lo);
    }
    if (i >= p_.size() || p_[i] != ',') return std::nullopt;
    ++i;
    if (i < p_.size() && p_[i] == '}') {
      pos_ = i + 1;
      return std::make_pair(lo, -1);
    }
    if (!number(hi) || i >= p_.size() || p_[i] != '}') return std::nullopt;
    pos_ = i + 1;
    return std::make_pair(lo, hi);
  }

  // Replaces `atom` with a repeat node that owns it, or leaves it as it is when no quantifier
  // follows. An upper bound of -1 stands for no limit, which is why the order check skips it.
  void Quantify(Node& atom) {
    if (AtEnd()) return;
    int lo = 0;
    int hi = 0;
    char32_t c = Peek();
    if (c == '*') {
      lo = 0, hi = -1, ++pos_;
    } else if (c == '+') {
      lo = 1, hi = -1, ++pos_;
    } else if (c == '?') {
      lo = 0, hi = 1, ++pos_;
    } else if (c == '{') {
      auto b = Braces();
      // The brace stays unread, and the next call to Atom takes it as a literal character.
      if (!b) return;
      lo = b->first, hi = b->second;
    } else {
      return;
    }
    if (!AtEnd() && Peek() == '?') ++pos_;  // lazy: same set of matches
    if (hi != -1 && hi < lo) return Fail("numbers out of order in {} quantifier");
    if (lo > kMaxCount || hi > kMaxCount) return Fail("repetition count above 1000");
    if (atom.kind == Node::kBegin || atom.kind == Node::kEnd || atom.kind == Node::kWordBoundary ||
        atom.kind == Node::kNotWordBoundary) {
      return Fail("nothing to repeat");
    }
    // Refuses stacked quantifiers such as "a**". A second counted one, as in "a{2}{3}", is caught
    // by Atom when it meets the brace.
    if (!AtEnd() && (Peek() == '*' || Peek() == '+' || Peek() == '?')) return Fail("nothing to repeat");
    Node rep;
    rep.kind = Node::kRepeat;
    rep.min = lo;
    rep.max = hi;
    rep.kids.push_back(std::move(atom));
    atom = std::move(rep);
  }

  std::optional<Node> Atom(int depth) {
    char32_t c = p_[pos_++];
    switch (c) {
      case '^': {
        Node n;
        n.kind = Node::kBegin;
        return n;
      }
      case '$': {
        Node n;
        n.kind = Node::kEnd;
        return n;
      }
      case '.':
        return ClassNode(NotLineTerminator());
      case '*':
      case '+':
      case '?':
        Fail("nothing to repeat");
        return std::nullopt;
      case '{':
        // A brace that forms a quantifier here has nothing to repeat.
        --pos_;
        if (Braces()) {
          Fail("nothing to repeat");
          return std::nullopt;
        }
        // Braces left pos_ on the brace, so step over it again before treating it as a literal.
        ++pos_;
        return ClassNode({{c, c}});
      case '[':
        return Bracket();
      case '(':
        return Group(depth);
      case '\\':
        return Escape();
      default:
        return ClassNode({{c, c}});
    }
  }

  std::optional<Node> Group(int depth) {
    if (Peek() == '?') {
      char32_t k = pos_ + 1 < p_.size() ? p_[pos_ + 1] : 0;
      if (k == ':') {
        pos_ += 2;
      } else if (k == '<' && pos_ + 2 < p_.size() && p_[pos_ + 2] != '=' && p_[pos_ + 2] != '!') {
        // The group name is skipped without being stored, because nothing later refers to a group
        // by name.
        size_t close = p_.find(U'>', pos_);
        if (close == std::u32string::npos) {
          Fail("unterminated group name");
          return std::nullopt;
        }
        pos_ = close + 1;
      } else {
        Fail("look-around assertions are not supported");
        return std::nullopt;
      }
    }
    Node inner = Alternation(depth + 1);
    if (AtEnd() || Peek() != ')') {
      Fail("missing ')'");
      return std::nullopt;
    }
    ++pos_;
    // No group node is needed: the inner tree takes the group's place, and a following quantifier
    // applies to the whole of it.
    return inner;
  }

  // One escape after a backslash. In a class, \b is a backspace and \B is
  // refused; outside, they are the word-boundary assertions.
  std::optional<Ranges> EscapeRanges(bool in_class, Node* assertion) {
    if (AtEnd()) {
      Fail("pattern ends with a backslash");
      return std::nullopt;
    }
    char32_t c = p_[pos_++];
    // Reads exactly `digits` hex digits and moves pos_ only on success. After "\x4G" pos_ still
    // points at the 4, so the escape becomes a literal x followed by "4G".
    auto hex = [&](int digits) -> std::optional<char32_t> {
      if (pos_ + digits > p_.size()) return std::nullopt;
      char32_t v = 0;
      for (int i = 0; i < digits; ++i) {
        char32_t h = p_[pos_ + i];
        int d = (h >= '0' && h <= '9')   ? h - '0'
                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                         : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + d;
      }
      pos_ += digits;
      return v;
    };
    switch (c) {
      case 'd':
        return Digits();
      case 'D':
        return Complement(Digits());
      case 'w':
        return WordChars();
      case 'W':
        return Complement(WordChars());
      case 's':
        return Spaces();
      case 'S':
        return Complement(Spaces());
      case 't':
        return Ranges{{'\t', '\t'}};
      case 'n':
        return Ranges{{'\n', '\n'}};
      case 'r':
        return Ranges{{'\r', '\r'}};
      case 'v':
        return Ranges{{'\v', '\v'}};
      case 'f':
        return Ranges{{'\f', '\f'}};
      case 'b':
        if (in_class) return Ranges{{'\b', '\b'}};
        assertion->kind = Node::kWordBoundary;
        return Ranges{};
      case 'B':
        if (in_class) break;
        assertion->kind = Node::kNotWordBoundary;
        return Ranges{};
      case '0':
        // Only a lone \0 means NUL; "\01" ends in the invalid escape error.
        if (!AtEnd() && Peek() >= '0' && Peek() <= '9') break;
        return Ranges{{0, 0}};
      case 'c': {
        char32_t l = Peek();
        if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
          ++pos_;
          // Control letters map to 1 through 26 in either case: 'J' is 74, and 74 % 32 is 10, the
          // line feed.
          return Ranges{{l % 32, l % 32}};
        }
        --pos_;  // "\c" without a letter is a backslash then "c"
        return Ranges{{'\\', '\\'}};
      }
      case 'x':
        if (auto v = hex(2)) return Ranges{{*v, *v}};
        return Ranges{{'x', 'x'}};
      case 'u':
        if (auto v = hex(4)) return Ranges{{*v, *v}};
        return Ranges{{'u', 'u'}};
      default:
        if (c >= '1' && c <= '9') {
          Fail("back-references are not supported");
          return std::nullopt;
        }
        if (c == 'k' && !in_class) {
          Fail("back-references are not supported");
          return std::nullopt;
        }
        return Ranges{{c, c}};  // escaped punctuation or identity escape
    }
    Fail(fmt::format("invalid escape at position {}", pos_ - 1));
    return std::nullopt;
  }

  std::optional<Node> Escape() {
    Node assertion;
    std::optional<Ranges> r = EscapeRanges(false, &assertion);
    if (!r) return std::nullopt;
    // The node starts as kEmpty, so another kind means that EscapeRanges met \b or \B, and the
    // empty ranges it returned are to be ignored.
    if (assertion.kind != Node::kEmpty) return assertion;
    return ClassNode(std::move(*r));
  }

  std::optional<Node> Bracket() {
    bool negated = false;
    if (Peek() == '^') {
      negated = true;
      ++pos_;
    }
    Ranges ranges;
    // One member: a single character (nullopt ranges.size()>1 means a set
    // such as \d, which cannot bound a range).
    auto member = [&]() -> std::optional<Ranges> {
      char32_t c = p_[pos_++];
      if (c != '\\') return Ranges{{c, c}};
      Node unused;
      return EscapeRanges(true, &unused);
    };
    while (true) {
      if (AtEnd()) {
        Fail("missing ']'");
        return std::nullopt;
      }
      // A ']' closes the class even as its first character, so "[]" holds no ranges and matches no
      // character, while "[^]" matches each one.
      if (Peek() == ']') {
        ++pos_;
        break;
      }
      std::optional<Ranges> lo = member();
      if (!lo) return std::nullopt;
      // Tells one character from a set: \d is one range too, but its ends differ. In "[\d-x]" the
      // hyphen is therefore an ordinary member.
      bool single = lo->size() == 1 && (*lo)[0].first == (*lo)[0].second;
      // A hyphen right before ']' is literal, as in "[a-]".
      if (single && pos_ + 1 < p_.size() && Peek() == '-' && p_[pos_ + 1] != ']') {
        ++pos_;
        std::optional<Ranges> hi = member();
        if (!hi) return std::nullopt;
        bool hi_single = hi->size() == 1 && (*hi)[0].first == (*hi)[0].second;
        if (!hi_single) {
          Fail("invalid character class range");
          return std::nullopt;
        }
        if ((*hi)[0].first < (*lo)[0].first) {
          Fail("character class range out of order");
          return std::nullopt;
        }
        ranges.emplace_back((*lo)[0].first, (*hi)[0].first);
        continue;
      }
      ranges.insert(ranges.end(), lo->begin(), lo->end());
    }
    ranges = Normalize(std::move(ranges));
    // Has to follow Normalize, since Complement reads its input in order.
    if (negated) ranges = Complement(ranges);
    return ClassNode(std::move(ranges));
  }

  std::u32string p_;
  size_t pos_ = 0;
  std::string error_;
  std::vector<SchemaRegex::CharClass>& classes_;
};

// Emits the program of a tree (Thompson's construction).
class Emitter {
 public:
  explicit Emitter(std::vector<SchemaRegex::Inst>& program) : prog_(program) {}

  bool Emit(const Node& n) {
    // Checked on entry to each node, so expanding nested counts stops soon after the program
    // passes the limit. Compile tests the size once more for what the last nodes added.
    if (prog_.size() > kMaxProgram) return false;
    using Op = SchemaRegex::Op;
    switch (n.kind) {
      case Node::kEmpty:
        return true;
      case Node::kClass:
        prog_.push_back({Op::kClass, n.cls, 0});
        return true;
      case Node::kBegin:
        prog_.push_back({Op::kBegin});
        return true;
      case Node::kEnd:
        prog_.push_back({Op::kEnd});
        return true;
      case Node::kWordBoundary:
        prog_.push_back({Op::kWordBoundary});
        return true;
      case Node::kNotWordBoundary:
        prog_.push_back({Op::kNotWordBoundary});
        return true;
      case Node::kConcat:
        for (const Node& k : n.kids) {
          if (!Emit(k)) return false;
        }
        return true;
      // Each branch but the last gets a split in front and a jump behind. For "a|b|c": 0 split to
      // 1 or 3, 1 a, 2 jump to 7, 3 split to 4 or 6, 4 b, 5 jump to 7, 6 c. Targets are patched
      // through indexes because push_back may move the instructions.
      case Node::kAlt: {
        std::vector<size_t> jumps;
        for (size_t i = 0; i < n.kids.size(); ++i) {
          size_t split = 0;
          bool last = i + 1 == n.kids.size();
          if (!last) {
            split = prog_.size();
            prog_.push_back({Op::kSplit, static_cast<int>(split + 1), 0});
          }
          if (!Emit(n.kids[i])) return false;
          if (!last) {
            jumps.push_back(prog_.size());
            prog_.push_back({Op::kJmp});
            prog_[split].y = static_cast<int>(prog_.size());
          }
        }
        for (size_t j : jumps) prog_[j].x = static_cast<int>(prog_.size());
        return true;
      }
      case Node::kRepeat: {
        const Node& body = n.kids[0];
        // The required copies come first, one after another. They share their class entries, since
        // only the index is copied.
        for (int i = 0; i < n.min; ++i) {
          if (!Emit(body)) return false;
        }
        // An open end adds a loop. "a+" becomes 0 a, 1 split to 2 or 4, 2 a, 3 jump to 1.
        if (n.max == -1) {
          size_t loop = prog_.size();
          prog_.push_back({Op::kSplit, static_cast<int>(loop + 1), 0});
          if (!Emit(body)) return false;
          prog_.push_back({Op::kJmp, static_cast<int>(loop)});
          prog_[loop].y = static_cast<int>(prog_.size());
          return true;
        }
        // Each optional copy has a split that can leave for the common end. "a{2,4}" becomes 0 a,
        // 1 a, 2 split to 3 or 6, 3 a, 4 split to 5 or 6, 5 a.
        std::vector<size_t> splits;
        for (int i = n.min; i < n.max; ++i) {
          splits.push_back(prog_.size());
          prog_.push_back({Op::kSplit, static_cast<int>(prog_.size() + 1), 0});
          if (!Emit(body)) return false;
        }
        for (size_t s : splits) prog_[s].y = static_cast<int>(prog_.size());
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<SchemaRegex::Inst>& prog_;
};

// The threads alive at one position: a sparse set of program counters.
class ThreadList {
 public:
  explicit ThreadList(size_t n) : sparse_(n), dense_(n) {}
  // An entry counts only if sparse_ and dense_ point at each other below size_. Stale entries fail
  // that test, so Clear can reset the size alone and take constant time.
  bool Contains(int pc) const {
    size_t i = sparse_[pc];
    return i < size_ && dense_[i] == pc;
  }
  // The caller checks Contains first; a duplicate could push size_ past the end of dense_.
  void Insert(int pc) {
    sparse_[pc] = size_;
    dense_[size_++] = pc;
  }
  void Clear() { size_ = 0; }
  size_t size() const { return size_; }
  int operator[](size_t i) const { return dense_[i]; }

 private:
  std::vector<size_t> sparse_;
  std::vector<int> dense_;
  size_t size_ = 0;
};

}  // namespace

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; 0 marks a stray continuation byte or a byte of
    // 0xF8 and above.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      // Smallest code point allowed for each length, indexed by `len`. C0 80 decodes to 0, below
      // the 0x80 required of two bytes, and is refused as overlong.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= kMaxCodePoint && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!ok) {
      out.push_back(kReplacement);
      // Moves on by one byte only, so a valid character right after a broken sequence is still
      // found.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool SchemaRegex::CharClass::Contains(char32_t c) const {
  // Finds the first range that starts after `c`; only the range before it can contain `c`. This
  // holds because the ranges are sorted and do not overlap.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->second;
}

Result<SchemaRegex> SchemaRegex::Compile(std::string_view pattern) {
  SchemaRegex re;
  Parser parser(DecodeUtf8(pattern), re.classes_);
  Result<Node> tree = parser.Parse();
  if (!tree.ok()) return tree.status();
  Emitter emitter(re.program_);
  if (!emitter.Emit(*tree) || re.program_.size() > kMaxProgram) {
    return Status::Error("pattern too large");
  }
  // Comes last, so that falling off the end of the pattern lands on the match and `pc + 1` stays
  // inside the program for the other instructions.
  re.program_.push_back({Op::kMatch});
  return re;
}

bool SchemaRegex::Search(std::string_view utf8) const {
  const std::u32string text = DecodeUtf8(utf8);
  const size_t n = text.size();
  ThreadList current(program_.size());
  ThreadList next(program_.size());
  std::vector<int> stack;

  // Follows jumps, splits and assertions from `pc` at position `pos`,
  // adding the threads that wait on a character (or the match) to `list`.
  // Returns true when the match instruction is reached.
  auto add = [&](ThreadList& list, int start, size_t pos) {
    // The explicit stack replaces recursion and is empty again whenever this returns, so the calls
    // can share it.
    stack.push_back(start);
    bool matched = false;
    while (!stack.empty()) {
      int pc = stack.back();
      stack.pop_back();
      // Visiting an instruction once per position ends loops that consume nothing, as in "(a*)*",
      // and keeps the list within the program's size.
      if (list.Contains(pc)) continue;
      list.Insert(pc);
      const Inst& in = program_[pc];
      switch (in.op) {
        case Op::kJmp:
          stack.push_back(in.x);
          break;
        case Op::kSplit:
          stack.push_back(in.y);
          stack.push_back(in.x);
          break;
        case Op::kBegin:
          if (pos == 0) stack.push_back(pc + 1);
          break;
        case Op::kEnd:
          if (pos == n) stack.push_back(pc + 1);
          break;
        case Op::kWordBoundary:
        case Op::kNotWordBoundary: {
          // Both ends of the text count as non-word, so \b holds before the first letter of "cat"
          // and after its last.
          bool before = pos > 0 && IsWordChar(text[pos - 1]);
          bool after = pos < n && IsWordChar(text[pos]);
          if ((before != after) == (in.op == Op::kWordBoundary)) stack.push_back(pc + 1);
          break;
        }
        case Op::kMatch:
          matched = true;
          break;
        case Op::kClass:
          break;
      }
    }
    return matched;
  };

  for (size_t pos = 0;; ++pos) {
    // A new attempt starts at every position: the search is unanchored.
    if (add(current, 0, pos)) return true;
    // Tested after the add, so that "$" and patterns matching the empty text get their chance at
    // the end, and before text[pos] is read.
    if (pos == n) return false;
    next.Clear();
    for (size_t i = 0; i < current.size(); ++i) {
      const Inst& in = program_[current[i]];
      if (in.op == Op::kClass && classes_[in.x].Contains(text[pos])) {
        if (add(next, current[i] + 1, pos + 1)) return true;
      }
    }
    // `current` now holds the threads waiting at pos + 1, and the next round adds a fresh start to
    // them.
    std::swap(current, next);
  }
}

}  // namespace quelmar::httpkit
