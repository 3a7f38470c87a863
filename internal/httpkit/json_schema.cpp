/*
 * Checks request bodies and query parameters against a compiled JSON Schema and answers with OK or
 * a 400 that lists the violations found. Validate parses the body, ValidateQuery builds an object
 * out of strings, and both hand the document to Run, which stops at a schema that did not compile
 * and otherwise starts a Checker at the root. Checker walks schema and document together, calling
 * itself for subschemas and child values, and appends to a violation list. Its one changing state
 * is the current path, which must be pushed and popped in pairs because messages take their field
 * from it.
 */
#include "internal/httpkit/json_schema.h"
#include "internal/httpkit/logger.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <unordered_map>

#include "internal/httpkit/json_input.h"
#include "internal/httpkit/json_schema_compile.h"
#include "internal/httpkit/json_schema_format.h"

namespace quelmar::httpkit {

namespace {

using Compiled = JsonSchemaValidator::Compiled;

// A schema that refers to itself can nest without end; so can a document.
// Beyond this depth the check stops with an internal-error violation instead
// of exhausting the stack.
constexpr int kMaxDepth = 200;

// One failed rule. The two parts stay separate until Run joins them, so combining keywords can
// count violations and move them between lists first.
struct Violation {
  std::string description;
  std::string field;
};
using Violations = std::vector<Violation>;

// --- values ---

bool IsInteger(const SchemaJson& v) {
  if (v.is_number_integer()) return true;  // signed or unsigned
  // JSON Schema goes by value, so 3.0 counts as an integer and 3.5 does not. The finite test is
  // needed because infinity equals its own floor.
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

// Names the type as the schema would, not as it was parsed: a float with a whole value, such as
// 2.0, is called an integer.
std::string TypeName(const SchemaJson& v) {
  switch (v.type()) {
    case SchemaJson::value_t::null:
      return "null";
    case SchemaJson::value_t::boolean:
      return "boolean";
    case SchemaJson::value_t::object:
      return "object";
    case SchemaJson::value_t::array:
      return "array";
    case SchemaJson::value_t::string:
      return "string";
    default:
      return IsInteger(v) ? "integer" : "number";
  }
}

// Takes integers only; callers send floats through AsLongDouble. Unsigned values need their own
// branch: 18446744073709551615 read as int64_t would turn into -1.
__int128 AsInt128(const SchemaJson& v) {
  return v.is_number_unsigned() ? static_cast<__int128>(v.get<uint64_t>())
                                : static_cast<__int128>(v.get<int64_t>());
}

// Where long double has a 64-bit mantissa, as on x86 Linux, 64-bit integers convert exactly, so
// comparing one with a float does not round it first.
long double AsLongDouble(const SchemaJson& v) {
  if (v.is_number_float()) return v.get<double>();
  return static_cast<long double>(AsInt128(v));
}

// -1, 0 or 1, comparing numbers by value (1 and 1.0 are equal).
int CompareNumbers(const SchemaJson& a, const SchemaJson& b) {
  if (a.is_number_float() || b.is_number_float()) {
    long double x = AsLongDouble(a);
    long double y = AsLongDouble(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // 128 bits hold both the signed and the unsigned 64-bit range, so -1 compares below
  // 18446744073709551615. In uint64_t the two would be equal.
  __int128 x = AsInt128(a);
  __int128 y = AsInt128(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Equality as JSON Schema defines it: numbers by value, object members in
// any order. Iterative: both values may come from a deeply nested body.
bool JsonEqual(const SchemaJson& first, const SchemaJson& second) {
  // Pairs still to be compared. One mismatch settles the answer at once; the values are equal when
  // the list runs empty.
  std::vector<std::pair<const SchemaJson*, const SchemaJson*>> pending{{&first, &second}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    // Numbers must be handled before the type test, because 1 and 1.0 have different types in the
    // parser but are equal here.
    if (a->is_number() && b->is_number()) {
      if (CompareNumbers(*a, *b) != 0) return false;
      continue;
    }
    if (a->type() != b->type()) return false;
    if (a->is_array()) {
      if (a->size() != b->size()) return false;
      for (size_t i = 0; i < a->size(); ++i) pending.emplace_back(&(*a)[i], &(*b)[i]);
    } else if (a->is_object()) {
      // With equal sizes, finding each member of one side in the other is enough; no second pass
      // in the other direction is needed.
      if (a->size() != b->size()) return false;
      for (const auto& [key, value] : a->items()) {
        auto it = b->find(key);
        if (it == b->end()) return false;
        pending.emplace_back(&value, &*it);
      }
    } else if (*a != *b) {
      return false;
    }
  }
  return true;
}

// A hash that agrees with JsonEqual (equal values hash alike). It looks only
// a few levels down, which keeps it cheap and its recursion shallow.
size_t JsonHash(const SchemaJson& v, int levels = 4) {
  std::hash<std::string> hs;
  switch (v.type()) {
    case SchemaJson::value_t::array: {
      size_t h = 0x9e3779b9 + v.size();
      // At the last level only the kind and the size count, which still gives equal values the
      // same hash.
      if (levels == 0) return h;
      for (const auto& e : v) h = h * 31 + JsonHash(e, levels - 1);
      return h;
    }
    case SchemaJson::value_t::object: {
      size_t h = 0x7f4a7c15 + v.size();
      if (levels == 0) return h;
      // Each member is mixed by itself and then added. Addition gives the same sum in any order,
      // as JsonEqual ignores member order.
      for (const auto& [key, value] : v.items()) h += hs(key) * 131 ^ JsonHash(value, levels - 1);  // order-free
      return h;
    }
    case SchemaJson::value_t::string:
      return hs(v.get_ref<const std::string&>());
    case SchemaJson::value_t::boolean:
      return v.get<bool>() ? 1 : 2;
    case SchemaJson::value_t::null:
      return 3;
    default:
      // All numbers hash as double, so 1 and 1.0 land together. Large integers may share a hash
      // after rounding, such as 9007199254740992 and 9007199254740993; JsonEqual then tells them
      // apart.
      return std::hash<double>()(static_cast<double>(AsLongDouble(v)));
  }
}

std::string NumberText(const SchemaJson& v) {
  // Unsigned has to be tested first: is_number_integer is also true for unsigned values, and the
  // signed read would print those above the int64_t maximum as negative.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return FormatSchemaNumber(v.get<double>());
}

// A value in a message: compact JSON, numbers as NumberText.
std::string ValueText(const SchemaJson& v) {
  switch (v.type()) {
    case SchemaJson::value_t::array: {
      std::string s = "[";
      for (size_t i = 0; i < v.size(); ++i) s += (i > 0 ? "," : "") + ValueText(v[i]);
      return s + "]";
    }
    case SchemaJson::value_t::object: {
      std::string s = "{";
      bool first = true;
      for (const auto& [key, value] : v.items()) {
        // The key is dumped as a JSON string to get its quotes and escapes. The replace handler
        // substitutes invalid UTF-8; the default one would throw.
        s += (first ? "" : ",") + SchemaJson(key).dump(-1, ' ', false, SchemaJson::error_handler_t::replace) +
             ":" + ValueText(value);
        first = false;
      }
      return s + "}";
    }
    case SchemaJson::value_t::number_integer:
    case SchemaJson::value_t::number_unsigned:
    case SchemaJson::value_t::number_float:
      return NumberText(v);
    default:
      return v.dump(-1, ' ', false, SchemaJson::error_handler_t::replace);
  }
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are those that begin a
// character. "é" is two bytes, C3 A9, and counts as 1.
size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Two integers are divided exactly. With a float on either side, the quotient has to lie close to
// a whole number, since decimal fractions are inexact in binary: 0.3 / 0.1 comes out just under 3
// and passes, while 0.35 / 0.1 gives about 3.5 and fails.
bool MultipleOf(const SchemaJson& v, const SchemaJson& m) {
  if (!v.is_number_float() && !m.is_number_float()) return AsInt128(v) % AsInt128(m) == 0;
  double q = static_cast<double>(AsLongDouble(v) / AsLongDouble(m));
  // A quotient too large for a double has no fraction to judge, so it counts as not a multiple.
  if (!std::isfinite(q)) return false;
  return std::fabs(q - std::round(q)) <= 1e-9 * std::max(1.0, std::fabs(q));
}

// Joins the path with dots, array indexes included: items, 0, price becomes "items.0.price". An
// empty path is the document itself.
std::string Field(const std::vector<std::string>& path) {
  if (path.empty()) return "(root)";
  std::string s = path[0];
  for (size_t i = 1; i < path.size(); ++i) s += "." + path[i];
  return s;
}

// --- the check ---

class Checker {
 public:
  // Keeps a reference, so the compiled schema must outlive the checker.
  explicit Checker(const Compiled& c) : c_(c) {}

  // Adds what is wrong with `v` under schema `s` to `out`, and adds nothing when it conforms.
  // Callers such as Sub rely on this: an empty list means a match. Each nested call must pass a
  // larger depth, or a schema that refers to itself would never reach the limit.
  void Check(const SchemaJson& s, const SchemaJson& v, Violations& out, int depth) {
    if (depth > kMaxDepth) {
      out.push_back({"Internal Error document or schema nested too deeply", Field(path_)});
      return;
    }
    if (s.is_boolean()) {
      if (!s.get<bool>()) out.push_back({"False always fails validation", Field(path_)});
      return;
    }
    // References are looked up by the node's address, so this works for nodes of the compiled
    // document and not for copies of them. Keywords beside the reference are not checked, because
    // the target takes the place of the whole node.
    if (auto ref = c_.refs.find(&s); ref != c_.refs.end()) {
      Check(*ref->second, v, out, depth + 1);
      return;
    }
    if (auto t = s.find("type"); t != s.end() && !TypeMatches(*t, v)) {
      out.push_back(
          {fmt::format("Invalid type. Expected: {}, given: {}", ExpectedTypes(*t), TypeName(v)), Field(path_)});
      return;  // the other keywords would only repeat the point
    }
    // From here on the keywords add up: a value can break several and all are reported. Those for
    // numbers, strings, arrays and objects apply only to values of that kind, so minLength says
    // nothing about a number.
    Combinations(s, v, out, depth);
    if (v.is_number()) {
      Number(s, v, out);
    } else if (v.is_string()) {
      String(s, v.get_ref<const std::string&>(), out);
    } else if (v.is_array()) {
      Array(s, v, out, depth);
    } else if (v.is_object()) {
      Object(s, v, out, depth);
    }
    ConstAndEnum(s, v, out);
  }

 private:
  static bool TypeMatches(const SchemaJson& type, const SchemaJson& v) {
    auto one = [&](const std::string& t) {
      // "number" needs its own test because TypeName calls 3 an "integer", which would not equal
      // "number". A list of types is satisfied by any one of them.
      if (t == "number") return v.is_number();
      if (t == "integer") return v.is_number() && IsInteger(v);
      return TypeName(v) == t;
    };
    if (type.is_string()) return one(type.get<std::string>());
    for (const auto& t : type) {
      if (one(t.get<std::string>())) return true;
    }
    return false;
  }

  static std::string ExpectedTypes(const SchemaJson& type) {
    if (type.is_string()) return type.get<std::string>();
    // A list of one reads like a plain type: ["string"] gives string, while ["string","null"]
    // gives [string,null].
    if (type.size() == 1) return type[0].get<std::string>();
    std::string s = "[";
    for (size_t i = 0; i < type.size(); ++i) s += (i > 0 ? "," : "") + type[i].get<std::string>();
    return s + "]";
  }

  // Returns a pointer into `s`, or null when the keyword is absent; the keyword checks below
  // depend on null meaning "no constraint".
  static const SchemaJson* Find(const SchemaJson& s, const char* key) {
    auto it = s.find(key);
    return it == s.end() ? nullptr : &*it;
  }

  // Checks the same position into a list of its own, so that the caller can decide whether the
  // violations are reported, counted or dropped.
  Violations Sub(const SchemaJson& s, const SchemaJson& v, int depth) {
    Violations r;
    Check(s, v, r, depth + 1);
    return r;
  }

  // Checks `v` at a child position of the current path.
  void Child(const std::string& part, const SchemaJson& s, const SchemaJson& v, Violations& out, int depth) {
    // The part must be on the path before the check, since messages read it there, and must come
    // off afterwards, or the next sibling would be reported beneath this one.
    path_.push_back(part);
    Check(s, v, out, depth + 1);
    path_.pop_back();
  }

  static void Append(Violations& out, const Violations& more) { out.insert(out.end(), more.begin(), more.end()); }

  void Combinations(const SchemaJson& s, const SchemaJson& v, Violations& out, int depth) {
    const std::string field = Field(path_);
    if (auto* all = Find(s, "allOf")) {
      Violations failed;
      // All subschemas run even after one fails, so their violations are gathered together and
      // follow the summary line.
      for (const auto& sub : *all) Append(failed, Sub(sub, v, depth));
      if (!failed.empty()) {
        out.push_back({"Must validate all the schemas (allOf)", field});
        Append(out, failed);
      }
    }
    // For anyOf and oneOf without a match, the closest alternative (fewest
    // violations) tells the client what to mend.
    if (auto* any = Find(s, "anyOf")) {
      bool matched = false;
      Violations best;
      for (const auto& sub : *any) {
        Violations r = Sub(sub, v, depth);
        if (r.empty()) {
          matched = true;
          break;
        }
        // `r` is not empty here, so an empty `best` can only mean that no alternative has been
        // kept yet. On a tie the earlier alternative stays.
        if (best.empty() || r.size() < best.size()) best = std::move(r);
      }
      if (!matched) {
        out.push_back({"Must validate at least one schema (anyOf)", field});
        Append(out, best);
      }
    }
    if (auto* one = Find(s, "oneOf")) {
      int matched = 0;
      Violations best;
      // Unlike anyOf this cannot stop at the first match, because a second match makes the value
      // invalid.
      for (const auto& sub : *one) {
        Violations r = Sub(sub, v, depth);
        if (r.empty()) {
          ++matched;
        } else if (best.empty() || r.size() < best.size()) {
          best = std::move(r);
        }
      }
      if (matched != 1) {
        out.push_back({"Must validate one and only one schema (oneOf)", field});
        // With two or more matches there is no near miss to explain, so the summary line stands
        // alone.
        if (matched == 0) Append(out, best);
      }
    }
    // What the inner schema finds is only a test here: violations mean success and are dropped.
    if (auto* no = Find(s, "not"); no != nullptr && Sub(*no, v, depth).empty()) {
      out.push_back({"Must not validate the schema (not)", field});
    }
    if (c_.draft == SchemaDraft::k7) {
      if (auto* cond = Find(s, "if")) {
        // A failed condition is no violation; it only selects the branch. If the schema lacks the
        // selected branch, the value passes.
        bool holds = Sub(*cond, v, depth).empty();
        const char* branch = holds ? "then" : "else";
        if (auto* next = Find(s, branch)) {
          Violations r = Sub(*next, v, depth);
          if (!r.empty()) {
            out.push_back({holds ? "Must validate \"then\" as \"if\" was valid"
                                 : "Must validate \"else\" as \"if\" was not valid",
                           field});
            Append(out, r);
          }
        }
      }
    }
  }

  // The bounds are independent of each other: 5 under minimum 6 and multipleOf 2 gives two
  // violations.
  void Number(const SchemaJson& s, const SchemaJson& v, Violations& out) {
    const std::string field = Field(path_);
    if (auto* m = Find(s, "multipleOf"); m != nullptr && !MultipleOf(v, *m)) {
      out.push_back({"Must be a multiple of " + NumberText(*m), field});
    }
    if (auto* b = Find(s, "minimum"); b != nullptr && CompareNumbers(v, *b) < 0) {
      out.push_back({"Must be greater than or equal to " + NumberText(*b), field});
    }
    if (auto* b = Find(s, "exclusiveMinimum"); b != nullptr && CompareNumbers(v, *b) <= 0) {
      out.push_back({"Must be greater than " + NumberText(*b), field});
    }
    if (auto* b = Find(s, "maximum"); b != nullptr && CompareNumbers(v, *b) > 0) {
      out.push_back({"Must be less than or equal to " + NumberText(*b), field});
    }
    if (auto* b = Find(s, "exclusiveMaximum"); b != nullptr && CompareNumbers(v, *b) >= 0) {
      out.push_back({"Must be less than " + NumberText(*b), field});
    }
  }

  void String(const SchemaJson& s, const std::string& v, Violations& out) {
    const std::string field = Field(path_);
    size_t length = CodePoints(v);
    // The limit is read as a double, so a schema may write it as 3 or as 3.0. The item and
    // property limits below do the same.
    if (auto* b = Find(s, "minLength"); b != nullptr && length < b->get<double>()) {
      out.push_back({"String length must be greater than or equal to " + NumberText(*b), field});
    }
    if (auto* b = Find(s, "maxLength"); b != nullptr && length > b->get<double>()) {
      out.push_back({"String length must be less than or equal to " + NumberText(*b), field});
    }
    if (auto* p = Find(s, "pattern")) {
      const std::string& pattern = p->get_ref<const std::string&>();
      // The lookup is not tested, so the compiled schema must hold a regex for each pattern text
      // used here and in patternProperties. Run does not start a check when compiling reported an
      // error.
      if (!c_.regexes.find(pattern)->second.Search(v)) {
        out.push_back({"Does not match pattern '" + pattern + "'", field});
      }
    }
    if (auto* f = Find(s, "format")) {
      const std::string& format = f->get_ref<const std::string&>();
      // Only these two formats are enforced; others are annotations.
      bool ok = format == "date-time" ? IsSchemaDateTime(v) : format == "email" ? IsSchemaEmail(v) : true;
      if (!ok) out.push_back({"Does not match format '" + format + "'", field});
    }
  }

  void Array(const SchemaJson& s, const SchemaJson& v, Violations& out, int depth) {
    const std::string field = Field(path_);
    if (auto* items = Find(s, "items")) {
      if (items->is_array()) {
        // A list of schemas goes by position: with two schemas and three values, indexes 0 and 1
        // use their own and index 2 falls to additionalItems. A shorter array is no violation
        // here.
        size_t positional = std::min(items->size(), v.size());
        for (size_t i = 0; i < positional; ++i) Child(std::to_string(i), (*items)[i], v[i], out, depth);
        if (auto* extra = Find(s, "additionalItems"); extra != nullptr && v.size() > items->size()) {
          // A plain false gives one message for the array however many values are left over;
          // otherwise each extra value is checked under its own index.
          if (extra->is_boolean() && !extra->get<bool>()) {
            out.push_back({"No additional items allowed on array", field});
          } else {
            for (size_t i = items->size(); i < v.size(); ++i) Child(std::to_string(i), *extra, v[i], out, depth);
          }
        }
      } else {
        for (size_t i = 0; i < v.size(); ++i) Child(std::to_string(i), *items, v[i], out, depth);
      }
    }
    if (auto* b = Find(s, "minItems"); b != nullptr && v.size() < b->get<double>()) {
      out.push_back({"Array must have at least " + NumberText(*b) + " items", field});
    }
    if (auto* b = Find(s, "maxItems"); b != nullptr && v.size() > b->get<double>()) {
      out.push_back({"Array must have at most " + NumberText(*b) + " items", field});
    }
    if (auto* u = Find(s, "uniqueItems"); u != nullptr && u->get<bool>()) {
      // Hash buckets keep a long array from costing n² comparisons.
      std::unordered_map<size_t, std::vector<size_t>> seen;
      for (size_t j = 0; j < v.size(); ++j) {
        // The bucket holds the indexes of earlier items with the same hash. For [1,2,1.0] the
        // third item meets index 0, JsonEqual agrees, and the message names items[0,2]. Only the
        // first pair found is reported.
        auto& bucket = seen[JsonHash(v[j])];
        auto dup = std::find_if(bucket.begin(), bucket.end(), [&](size_t i) { return JsonEqual(v[i], v[j]); });
        if (dup != bucket.end()) {
          out.push_back({fmt::format("{} items[{},{}] must be unique", TypeName(v[j]), *dup, j), field});
          break;
        }
        bucket.push_back(j);
      }
    }
    if (auto* c = Find(s, "contains")) {
      // An empty array fails, since the loop finds nothing. The items' own violations are dropped
      // because one match is enough.
      bool found = false;
      for (size_t i = 0; i < v.size() && !found; ++i) found = Sub(*c, v[i], depth).empty();
      if (!found) out.push_back({"At least one of the items must match", field});
    }
  }

  void Object(const SchemaJson& s, const SchemaJson& v, Violations& out, int depth) {
    const std::string field = Field(path_);
    if (auto* req = Find(s, "required")) {
      for (const auto& name : *req) {
        if (!v.contains(name.get<std::string>())) {
          out.push_back({name.get<std::string>() + " is required", field});
        }
      }
    }
    const SchemaJson* props = Find(s, "properties");
    if (props != nullptr) {
      for (const auto& [key, sub] : props->items()) {
        // Walks the schema's properties rather than the document's; a property the client left out
        // is passed over here and is for "required" to report.
        if (auto it = v.find(key); it != v.end()) Child(key, sub, *it, out, depth);
      }
    }
    const SchemaJson* patterns = Find(s, "patternProperties");
    const SchemaJson* additional = Find(s, "additionalProperties");
    for (const auto& [key, value] : v.items()) {
      // A member counts as matched when it is listed in properties or fits a pattern; only the
      // rest falls to additionalProperties.
      bool matched = props != nullptr && props->contains(key);
      if (patterns != nullptr) {
        // The loop does not stop at a match: a key that fits several patterns must satisfy the
        // schema of each. A failure is reported once per pattern, on the object instead of on the
        // member.
        for (const auto& [pattern, sub] : patterns->items()) {
          if (!c_.regexes.find(pattern)->second.Search(key)) continue;
          matched = true;
          path_.push_back(key);
          bool ok = Sub(sub, value, depth).empty();
          path_.pop_back();
          if (!ok) out.push_back({fmt::format("Property \"{}\" does not match pattern {}", key, pattern), field});
        }
      }
      if (matched || additional == nullptr) continue;
      if (additional->is_boolean() && !additional->get<bool>()) {
        out.push_back({fmt::format("Additional property {} is not allowed", key), field});
      } else {
        Child(key, *additional, value, out, depth);
      }
    }
    if (auto* deps = Find(s, "dependencies")) {
      for (const auto& [key, dep] : deps->items()) {
        if (!v.contains(key)) continue;
        if (dep.is_array()) {
          for (const auto& name : dep) {
            if (!v.contains(name.get<std::string>())) {
              out.push_back({"Has a dependency on " + name.get<std::string>(), field});
            }
          }
        } else {
          // A dependency that is not a list of names is a schema for the whole object, not for the
          // member that triggered it, so the path stays as it is.
          Check(dep, v, out, depth + 1);
        }
      }
    }
    if (auto* b = Find(s, "minProperties"); b != nullptr && v.size() < b->get<double>()) {
      out.push_back({"Must have at least " + NumberText(*b) + " properties", field});
    }
    if (auto* b = Find(s, "maxProperties"); b != nullptr && v.size() > b->get<double>()) {
      out.push_back({"Must have at most " + NumberText(*b) + " properties", field});
    }
    if (auto* names = Find(s, "propertyNames")) {
      for (const auto& [key, value] : v.items()) {
        // The key is wrapped as a string value so that ordinary keywords such as pattern or
        // maxLength can judge it.
        if (!Sub(*names, SchemaJson(key), depth).empty()) {
          out.push_back({fmt::format("Property name of \"{}\" does not match", key), field});
        }
      }
    }
  }

  void ConstAndEnum(const SchemaJson& s, const SchemaJson& v, Violations& out) {
    const std::string field = Field(path_);
    if (auto* c = Find(s, "const"); c != nullptr && !JsonEqual(*c, v)) {
      // The field appears in the text as well as in the violation's own field, so the final
      // message names it twice.
      out.push_back({fmt::format("{} does not match: {}", field, ValueText(*c)), field});
    }
    if (auto* e = Find(s, "enum")) {
      // JsonEqual makes 1.0 match an allowed 1, and objects match whatever their member order.
      bool found = std::any_of(e->begin(), e->end(), [&](const SchemaJson& allowed) { return JsonEqual(allowed, v); });
      if (!found) {
        std::string allowed;
        for (const auto& a : *e) allowed += (allowed.empty() ? "" : ", ") + ValueText(a);
        out.push_back({fmt::format("{} must be one of the following: {}", field, allowed), field});
      }
    }
  }

  const Compiled& c_;
  // Keys and indexes from the root to the value being checked; empty at the root.
  std::vector<std::string> path_;
};

// How deep `doc` nests, counted without recursion and up to `limit` + 1.
size_t Depth(const SchemaJson& doc, size_t limit) {
  size_t deepest = 0;
  // The root is level 1 and scalars count as a level too, so [[1]] has depth 3.
  std::vector<std::pair<const SchemaJson*, size_t>> stack{{&doc, 1}};
  while (!stack.empty() && deepest <= limit) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (node->is_structured()) {
      for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

// The document as it may be logged: every member named "password" (in any
// letter case, at any depth) masked. A body nested deeper than any real
// request is not written out: copying and writing it would recurse that deep.
std::string Redacted(const SchemaJson& original) {
  constexpr size_t kMaxLoggedDepth = 64;
  if (Depth(original, kMaxLoggedDepth) > kMaxLoggedDepth) return "[body nested too deeply to log]";
  // Masking changes values in place, so it works on a copy; the depth test above has to come
  // before this line.
  SchemaJson doc = original;
  std::vector<SchemaJson*> stack{&doc};
  while (!stack.empty()) {
    SchemaJson* node = stack.back();
    stack.pop_back();
    if (node->is_object()) {
      for (auto& [key, value] : node->items()) {
        std::string lower = key;
        // The cast to unsigned char matters: passing a negative char to tolower is undefined, and
        // bytes of non-ASCII keys can be negative.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower == "password") {
          // The whole value is replaced, even an object or array, and it is not pushed on the
          // stack, so nothing beneath it reaches the log.
          value = "[REDACTED]";
        } else if (value.is_structured()) {
          stack.push_back(&value);
        }
      }
    } else if (node->is_array()) {
      for (auto& value : *node) {
        if (value.is_structured()) stack.push_back(&value);
      }
    }
  }
  return doc.dump(-1, ' ', false, SchemaJson::error_handler_t::replace);
}

// Used when the caller wires no sink: a line through a fresh console logger,
// like every other line of the server.
void LogToConsole(const LogPairs& pairs) {
  LoggerPtr logger = ConsoleLogger();
  // The pairs are spelled out one by one, and a line of any other length prints nothing. If Run's
  // line gains or loses a pair, this must change with it.
  if (pairs.size() == 3) {
    logger->Log({pairs[0].first, pairs[0].second, pairs[1].first, pairs[1].second, pairs[2].first, pairs[2].second});
  }
}

}  // namespace

// Compiling reads schema_ after the text has been moved into it. Members are initialized in the
// order the class declares them, so schema_ has to stay declared before compiled_.
JsonSchemaValidator::JsonSchemaValidator(std::string schema, LogLineFn log)
    : schema_(std::move(schema)), log_(std::move(log)), compiled_(CompileSchema(schema_)) {}

JsonSchemaValidator NewJsonSchemaValidator(std::string schema, LogLineFn log) {
  return JsonSchemaValidator(std::move(schema), std::move(log));
}

namespace {

// Handles a schema that is valid JSON but did not compile; callers must already have ruled out one
// that is not JSON. The payload goes to the log masked, and the client gets the compile error as a
// 400.
Status Run(const Compiled& c, const SchemaJson& doc, const LogLineFn& log) {
  if (!c.compile_error.empty()) {
    LogPairs line{{"err", "unable to validate request payload against schema"},
                  {"payload", Redacted(doc)},
                  {"err", c.compile_error}};
    if (log) {
      log(line);
    } else {
      LogToConsole(line);
    }
    return Status::ClientList(400, {c.compile_error});
  }
  Violations found;
  Checker(c).Check(c.doc, doc, found, 0);
  if (found.empty()) return Status::OK();
  std::vector<std::string> messages;
  messages.reserve(found.size());
  // Gives texts such as "qty is required, (root)" for a member missing at the top level.
  for (const Violation& v : found) messages.push_back(v.description + ", " + v.field);
  return Status::ClientList(400, std::move(messages));
}

}  // namespace

Status JsonSchemaValidator::Validate(std::string_view body) const {
  // Tested before the body is read, so an unreadable schema is reported as a server error whatever
  // the client sent.
  if (!compiled_->schema_is_json) return Status::Server("invalid json schema: " + schema_);
  auto parsed = ParseOrderedJsonInput(body);
  if (!parsed.ok()) return parsed.status();  // nested too deeply or too costly to read
  const SchemaJson& doc = *parsed;
  if (doc.is_discarded()) return Status::ClientList(400, {"not valid json content"});
  return Run(*compiled_, doc, log_);
}

Status JsonSchemaValidator::ValidateQuery(const std::map<std::string, std::string>& first_values) const {
  if (!compiled_->schema_is_json) return Status::Server("invalid json schema: " + schema_);
  // Starting from an object matters when there are no parameters: the document is then {} and not
  // null, so "required" still reports what is missing.
  SchemaJson doc = SchemaJson::object();
  // Values stay strings: a parameter sent as 5 becomes "5" and does not match the type integer, so
  // a schema for queries has to describe strings.
  for (const auto& [key, value] : first_values) doc[key] = value;
  return Run(*compiled_, doc, log_);
}

Status JsonSchemaValidator::ValidateQuery(const std::multimap<std::string, std::string>& values) const {
  std::map<std::string, std::string> first;
  // A multimap yields equal keys in the order they were inserted, and emplace leaves an existing
  // entry alone: tag=a then tag=b is checked as "a".
  for (const auto& [key, value] : values) first.emplace(key, value);  // keeps the first of each key
  return ValidateQuery(first);
}

}  // namespace quelmar::httpkit
