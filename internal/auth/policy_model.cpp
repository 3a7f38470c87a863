/*
 * Turns the model text into an immutable PolicyModel and evaluates its matcher. Parse gathers the
 * sections, checks the definitions, then tokenizes the matcher and builds a tree whose field and
 * role names are already numbers, which is why the definitions are read first. The tree is split
 * into branches, each marked with whether it reads a policy row and which fields must be equal.
 * Matches later walks one branch without checking types, because the parser has refused texts used
 * as conditions and conditions used as texts.
 */
#include "internal/auth/policy_model.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>

#include "fmt/format.h"

namespace quelmar::auth {

// One node of the expression tree. kRequest, kPolicy and kText yield a text, the other kinds a
// condition. kNot has one kid; kEq, kNe and kLink have two; kOr and kAnd have two or more.
struct MatcherNode {
  enum Kind { kOr, kAnd, kNot, kEq, kNe, kRequest, kPolicy, kText, kLink };
  Kind kind;
  std::vector<std::shared_ptr<const MatcherNode>> kids;
  size_t index = 0;  // field number, or role definition number of a link
  std::string text;  // a literal

  bool IsText() const { return kind == kRequest || kind == kPolicy || kind == kText; }
};

namespace {

using Node = std::shared_ptr<const MatcherNode>;

std::shared_ptr<MatcherNode> MakeNode(MatcherNode::Kind kind, std::vector<Node> kids = {}, size_t index = 0,
                                      std::string text = {}) {
  auto n = std::make_shared<MatcherNode>();
  n->kind = kind;
  n->kids = std::move(kids);
  n->index = index;
  n->text = std::move(text);
  return n;
}

Status ModelError(std::string_view what) { return Status::Error(fmt::format("model: {}", what)); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// "sub, obj, act" -> {"sub", "obj", "act"}
Result<std::vector<std::string>> FieldList(std::string_view value, std::string_view what) {
  std::vector<std::string> fields;
  while (true) {
    // Without a comma, substr(0, npos) takes the whole rest. An empty value or a trailing comma
    // produces an empty field, which IsIdentifier refuses, so a returned list has at least one
    // name.
    size_t comma = value.find(',');
    std::string_view field = Trim(value.substr(0, comma));
    if (!IsIdentifier(field)) return ModelError(fmt::format("{} has an invalid field \"{}\"", what, field));
    for (const auto& f : fields) {
      if (f == field) return ModelError(fmt::format("{} names \"{}\" twice", what, field));
    }
    fields.emplace_back(field);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return fields;
}

// ---------------------------------------------------------------------------
// The matcher expression

struct Token {
  enum Kind { kIdent, kText, kDot, kOpen, kClose, kComma, kAnd, kOr, kEq, kNe, kNot, kEnd } kind;
  std::string text;
};

// Two-character operators are tried before the single '!', otherwise != would become a negation
// and a stray '='. A lone &, | or = is refused. The list always ends with kEnd, which the parser
// needs in order to stop.
Result<std::vector<Token>> Tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
      out.push_back({Token::kIdent, std::string(s.substr(start, i - start))});
    } else if (c == '"') {
      std::string text;
      ++i;
      while (i < s.size() && s[i] != '"') {
        // A backslash takes the next character literally, so \" adds a quote without ending the
        // text, and \n adds the letter n, not a line break.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        text += s[i++];
      }
      if (i >= s.size()) return ModelError("matcher has an unterminated text");
      ++i;
      out.push_back({Token::kText, std::move(text)});
    } else if (s.substr(i, 2) == "&&") {
      out.push_back({Token::kAnd, {}}), i += 2;
    } else if (s.substr(i, 2) == "||") {
      out.push_back({Token::kOr, {}}), i += 2;
    } else if (s.substr(i, 2) == "==") {
      out.push_back({Token::kEq, {}}), i += 2;
    } else if (s.substr(i, 2) == "!=") {
      out.push_back({Token::kNe, {}}), i += 2;
    } else if (c == '!') {
      out.push_back({Token::kNot, {}}), ++i;
    } else if (c == '.') {
      out.push_back({Token::kDot, {}}), ++i;
    } else if (c == '(') {
      out.push_back({Token::kOpen, {}}), ++i;
    } else if (c == ')') {
      out.push_back({Token::kClose, {}}), ++i;
    } else if (c == ',') {
      out.push_back({Token::kComma, {}}), ++i;
    } else {
      return ModelError(fmt::format("matcher has an unexpected character '{}'", c));
    }
  }
  out.push_back({Token::kEnd, {}});
  return out;
}

// Recursive descent: or := and {|| and}; and := cmp {&& cmp};
// cmp := unary [(==|!=) unary]; unary := ! unary | primary.
class MatcherParser {
 public:
  // The three name lists are held by reference and must outlive the parser. `tokens` must end with
  // kEnd.
  MatcherParser(std::vector<Token> tokens, const std::vector<std::string>& request,
                const std::vector<std::string>& policy, const std::vector<std::string>& roles)
      : tokens_(std::move(tokens)), request_(request), policy_(policy), roles_(roles) {}

  Result<Node> ParseAll() {
    auto node = ParseOr();
    if (!node.ok()) return node;
    if (Peek() != Token::kEnd) return ModelError("matcher has text after the expression");
    QUELMAR_RETURN_IF_ERROR(WantBool(*node));
    return node;
  }

 private:
  Token::Kind Peek() const { return tokens_[pos_].kind; }
  // Stays on the final kEnd instead of moving past it, so Peek remains in range on cut-off input
  // such as "r.".
  const Token& Next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }

  static Status WantBool(const Node& n) {
    return n->IsText() ? ModelError("matcher uses a text where a condition is needed") : Status::OK();
  }
  static Status WantText(const Node& n) {
    return n->IsText() ? Status::OK() : ModelError("matcher uses a condition where a text is needed");
  }

  // Puts a chain of one operator into a single flat node: a || b || c becomes one kOr with three
  // kids, which Parse later takes as the branches. A parenthesised chain stays a nested node.
  // Without the operator the operand is returned unchecked, even when it is a text, because it may
  // be a link argument or a parenthesised side of a comparison.
  Result<Node> ParseChain(MatcherNode::Kind kind, Token::Kind op, Result<Node> (MatcherParser::*operand)()) {
    auto first = (this->*operand)();
    if (!first.ok() || Peek() != op) return first;
    auto node = MakeNode(kind, {*first});
    QUELMAR_RETURN_IF_ERROR(WantBool(*first));
    while (Peek() == op) {
      Next();
      auto more = (this->*operand)();
      if (!more.ok()) return more;
      QUELMAR_RETURN_IF_ERROR(WantBool(*more));
      node->kids.push_back(*more);
    }
    return Node(node);
  }

  Result<Node> ParseOr() { return ParseChain(MatcherNode::kOr, Token::kOr, &MatcherParser::ParseAnd); }
  Result<Node> ParseAnd() { return ParseChain(MatcherNode::kAnd, Token::kAnd, &MatcherParser::ParseCompare); }

  // Takes at most one comparison: in r.sub == p.sub == p.obj the second == is left unread and the
  // expression is refused. As ! binds tighter than ==, !r.sub == p.sub is refused too, since it
  // negates a text.
  Result<Node> ParseCompare() {
    auto left = ParseUnary();
    if (!left.ok() || (Peek() != Token::kEq && Peek() != Token::kNe)) return left;
    auto kind = Next().kind == Token::kEq ? MatcherNode::kEq : MatcherNode::kNe;
    auto right = ParseUnary();
    if (!right.ok()) return right;
    QUELMAR_RETURN_IF_ERROR(WantText(*left));
    QUELMAR_RETURN_IF_ERROR(WantText(*right));
    return Node(MakeNode(kind, {*left, *right}));
  }

  Result<Node> ParseUnary() {
    if (Peek() != Token::kNot) return ParsePrimary();
    Next();
    auto inner = ParseUnary();
    if (!inner.ok()) return inner;
    QUELMAR_RETURN_IF_ERROR(WantBool(*inner));
    return Node(MakeNode(MatcherNode::kNot, {*inner}));
  }

  static std::optional<size_t> IndexOf(const std::vector<std::string>& names, std::string_view name) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  }

  Result<Node> ParsePrimary() {
    // The reference, and t.text passed on below, stay valid while parsing advances because tokens_
    // is not changed after construction.
    const Token& t = Next();
    switch (t.kind) {
      case Token::kOpen: {
        auto inner = ParseOr();
        if (!inner.ok()) return inner;
        if (Next().kind != Token::kClose) return ModelError("matcher misses a closing parenthesis");
        return inner;
      }
      case Token::kText:
        return Node(MakeNode(MatcherNode::kText, {}, 0, t.text));
      case Token::kIdent:
        if (Peek() == Token::kDot) return ParseField(t.text);
        if (Peek() == Token::kOpen) return ParseLink(t.text);
        return ModelError(fmt::format("matcher uses the unknown name \"{}\"", t.text));
      default:
        return ModelError("matcher is incomplete or has a misplaced operator");
    }
  }

  // Entered with the owner name consumed and the dot next. With request fields sub, obj, act,
  // r.obj becomes a kRequest node with index 1, so evaluation needs no name lookup.
  Result<Node> ParseField(const std::string& owner) {
    Next();  // the dot
    const Token& field = Next();
    if (field.kind != Token::kIdent) return ModelError("matcher misses a field name after a dot");
    bool is_request = owner == "r";
    if (!is_request && owner != "p") return ModelError(fmt::format("matcher uses the unknown name \"{}\"", owner));
    auto index = IndexOf(is_request ? request_ : policy_, field.text);
    if (!index) return ModelError(fmt::format("matcher uses the undefined field {}.{}", owner, field.text));
    return Node(MakeNode(is_request ? MatcherNode::kRequest : MatcherNode::kPolicy, {}, *index));
  }

  // Arguments are parsed as full expressions but must come out as texts: g(r.sub, p.sub) passes,
  // g(!r.sub, p.sub) does not. The node's index is the position of the name in the role
  // definitions, and HasLink receives it as `definition`.
  Result<Node> ParseLink(const std::string& name) {
    auto definition = IndexOf(roles_, name);
    if (!definition) return ModelError(fmt::format("matcher calls the undefined function {}", name));
    Next();  // the opening parenthesis
    auto node = MakeNode(MatcherNode::kLink, {}, *definition);
    for (int arg = 0; arg < 2; ++arg) {
      if (arg == 1 && Next().kind != Token::kComma) return ModelError(fmt::format("{} takes two values", name));
      auto value = ParseOr();
      if (!value.ok()) return value;
      QUELMAR_RETURN_IF_ERROR(WantText(*value));
      node->kids.push_back(*value);
    }
    if (Next().kind != Token::kClose) return ModelError(fmt::format("{} takes two values", name));
    return Node(node);
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  const std::vector<std::string>& request_;
  const std::vector<std::string>& policy_;
  const std::vector<std::string>& roles_;
};

// Looks through the whole subtree, including links and negations. When it returns false, the
// branch can be evaluated with a null policy row.
bool ReadsPolicy(const MatcherNode& n) {
  if (n.kind == MatcherNode::kPolicy) return true;
  for (const auto& k : n.kids) {
    if (ReadsPolicy(*k)) return true;
  }
  return false;
}

// The r.x == p.y conditions that a branch requires (directly or under &&).
void CollectEqualities(const MatcherNode& n, std::vector<std::pair<size_t, size_t>>& out) {
  // Only && is descended. Under || or ! a branch can match although the equality does not hold, so
  // selecting rows by it would lose grants.
  if (n.kind == MatcherNode::kAnd) {
    for (const auto& k : n.kids) CollectEqualities(*k, out);
    return;
  }
  if (n.kind != MatcherNode::kEq) return;
  const auto& a = *n.kids[0];
  const auto& b = *n.kids[1];
  // The request field comes first in the pair whichever side it was written on. Comparisons with a
  // literal, or of two fields of the same owner, add nothing.
  if (a.kind == MatcherNode::kRequest && b.kind == MatcherNode::kPolicy) out.emplace_back(a.index, b.index);
  if (a.kind == MatcherNode::kPolicy && b.kind == MatcherNode::kRequest) out.emplace_back(b.index, a.index);
}

// The view points into the request, the row or the tree and must not outlive them. `p` is read for
// kPolicy alone, so it may be null for branches without policy fields.
std::string_view Text(const MatcherNode& n, const std::vector<std::string_view>& r, const std::string* p) {
  switch (n.kind) {
    case MatcherNode::kRequest: return r[n.index];
    case MatcherNode::kPolicy: return p[n.index];
    default: return n.text;
  }
}

// Kids run in written order and stop at the first one that decides. In r.obj == p.obj && g(r.sub,
// p.sub) the role search is therefore skipped for rows of another object.
bool Eval(const MatcherNode& n, const std::vector<std::string_view>& r, const std::string* p,
          const RoleResolver& roles) {
  switch (n.kind) {
    case MatcherNode::kOr:
      for (const auto& k : n.kids) {
        if (Eval(*k, r, p, roles)) return true;
      }
      return false;
    case MatcherNode::kAnd:
      for (const auto& k : n.kids) {
        if (!Eval(*k, r, p, roles)) return false;
      }
      return true;
    case MatcherNode::kNot: return !Eval(*n.kids[0], r, p, roles);
    case MatcherNode::kEq: return Text(*n.kids[0], r, p) == Text(*n.kids[1], r, p);
    case MatcherNode::kNe: return Text(*n.kids[0], r, p) != Text(*n.kids[1], r, p);
    case MatcherNode::kLink: return roles.HasLink(n.index, Text(*n.kids[0], r, p), Text(*n.kids[1], r, p));
    default: return false;  // texts never stand as conditions (checked when parsed)
  }
}

std::string WithoutBlanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

}  // namespace

Result<PolicyModel> PolicyModel::Parse(std::string_view text) {
  // section -> key -> value
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::string section;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    // A # further along a line is not a comment; it becomes part of the value.
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      // A lone "[" fails this test, so size() - 2 below cannot wrap around.
      if (line.back() != ']') return ModelError(fmt::format("line {}: malformed section", line_no));
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      static const char* kKnown[] = {"request_definition", "policy_definition", "role_definition", "policy_effect",
                                     "matchers"};
      if (std::find(std::begin(kKnown), std::end(kKnown), section) == std::end(kKnown)) {
        return ModelError(fmt::format("line {}: unknown section [{}]", line_no, section));
      }
      continue;
    }
    // Splitting at the first '=' leaves the operators of a matcher intact: m = r.sub == p.sub
    // gives the key m and the value r.sub == p.sub.
    size_t eq = line.find('=');
    if (section.empty() || eq == std::string_view::npos) {
      return ModelError(fmt::format("line {}: expected \"key = value\" inside a section", line_no));
    }
    std::string key(Trim(line.substr(0, eq)));
    if (!IsIdentifier(key)) return ModelError(fmt::format("line {}: invalid key", line_no));
    // A section that is opened again continues the earlier one, so a key repeated there is still
    // caught as a duplicate.
    if (!sections[section].emplace(key, std::string(Trim(line.substr(eq + 1)))).second) {
      return ModelError(fmt::format("line {}: {} is defined twice", line_no, key));
    }
  }

  auto single = [&](const char* sec, const char* key) -> Result<std::string> {
    auto it = sections.find(sec);
    if (it == sections.end() || it->second.size() != 1 || !it->second.count(key)) {
      return ModelError(fmt::format("[{}] must define exactly \"{}\"", sec, key));
    }
    return it->second.at(key);
  };

  PolicyModel model;
  auto r = single("request_definition", "r");
  if (!r.ok()) return r.status();
  auto request_fields = FieldList(*r, "request definition");
  if (!request_fields.ok()) return request_fields.status();
  model.request_fields_ = std::move(*request_fields);

  auto p = single("policy_definition", "p");
  if (!p.ok()) return p.status();
  auto policy_fields = FieldList(*p, "policy definition");
  if (!policy_fields.ok()) return policy_fields.status();
  // Stored rows have six value columns.
  if (policy_fields->size() > 6) return ModelError("policy definition has more than six fields");
  model.policy_fields_ = std::move(*policy_fields);

  if (auto it = sections.find("role_definition"); it != sections.end()) {
    // The map yields names in text order, and the position becomes the definition number: g, g2
    // and g10 are numbered 0, 2 and 1. Link nodes and the engine's links_ both rely on this order.
    for (const auto& [name, value] : it->second) {
      if (name != "g" && !(name.size() > 1 && name[0] == 'g' && std::all_of(name.begin() + 1, name.end(), ::isdigit))) {
        return ModelError(fmt::format("role definition \"{}\" must be named g, g2, ...", name));
      }
      if (WithoutBlanks(value) != "_,_") return ModelError(fmt::format("role definition {} must be \"_, _\"", name));
      model.role_definitions_.push_back(name);
    }
  }

  // Only "allow when some row allows" is supported; another effect would be
  // silently misread, so it is refused.
  auto e = single("policy_effect", "e");
  if (!e.ok()) return e.status();
  if (WithoutBlanks(*e) != "some(where(p.eft==allow))") {
    return ModelError(fmt::format("unsupported policy effect \"{}\"", *e));
  }

  auto m = single("matchers", "m");
  if (!m.ok()) return m.status();
  auto tokens = Tokenize(*m);
  if (!tokens.ok()) return tokens.status();
  MatcherParser parser(std::move(*tokens), model.request_fields_, model.policy_fields_,
                       model.role_definitions_);
  auto root = parser.ParseAll();
  if (!root.ok()) return root.status();

  std::vector<Node> branches;
  // With fields sub, obj, act, the matcher r.sub == "root" || r.sub == p.sub && r.obj == p.obj
  // gives two branches. The first reads no row; the second has the equalities (0, 0) and (1, 1).
  if ((*root)->kind == MatcherNode::kOr) {
    branches = (*root)->kids;
  } else {
    branches.push_back(*root);
  }
  for (auto& node : branches) {
    Branch b;
    b.node = node;
    b.reads_policy = ReadsPolicy(*node);
    // The list may stay empty for a branch that reads rows, for example one that is only g(r.sub,
    // p.sub); the engine then tries every row.
    if (b.reads_policy) CollectEqualities(*node, b.equalities);
    model.branches_.push_back(std::move(b));
  }
  return model;
}

// Field numbers are not checked here: `request` must hold a value for each request field, and a
// non-null `policy` must point to at least as many values as the policy definition has fields.
bool PolicyModel::Matches(const Branch& branch, const std::vector<std::string_view>& request,
                          const std::string* policy, const RoleResolver& roles) {
  return Eval(*branch.node, request, policy, roles);
}

}  // namespace quelmar::auth
