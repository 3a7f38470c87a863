/*
 * Turns a schema text into a read-only record of the parsed document, its compiled patterns and
 * its resolved references. CompileSchema parses the JSON, then a Compiler walks the schemas from
 * the root, checks the form of their keywords and notes the names that "$id" gives them. A "$ref"
 * met on the way is queued and resolved after that walk, so it may point forward, or back to a
 * schema that contains it. The URI helpers first bring "$id" and "$ref" into absolute form, so
 * that both can be matched as plain text. Faults are recorded, not thrown, and the first one keeps
 * the walk from entering further schemas.
 */
#include "internal/httpkit/json_schema_compile.h"

#include <cctype>
#include <cmath>
#include <deque>
#include <fmt/format.h>
#include <unordered_set>
#include <vector>

namespace quelmar::httpkit {

namespace {

// --- URI references (RFC 3986), as far as "$id" and "$ref" need them ---

struct Uri {
  std::string scheme, authority, path, query, fragment;
  // The flags tell an empty part from an absent one: the reference "?" overrides the query of its
  // base with an empty one, while "" inherits it.
  bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
};

// Cuts the parts off one after another and leaves the rest in `s`, so the order of the steps
// matters. What remains at the end is the path, which may be empty.
Uri ParseUri(std::string_view s) {
  Uri u;
  size_t colon = s.find(':');
  size_t stop = s.find_first_of("/?#");
  // A colon ends a scheme when it stands before the first "/", "?" or "#". In "a/b:c" it belongs
  // to the path.
  if (colon != std::string_view::npos && colon > 0 && (stop == std::string_view::npos || colon < stop)) {
    u.has_scheme = true;
    u.scheme = s.substr(0, colon);
    s.remove_prefix(colon + 1);
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    size_t end = s.find_first_of("/?#");
    u.has_authority = true;
    u.authority = s.substr(0, end);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  }
  // The fragment is cut before the query because it may itself hold a "?": "a#b?c" has the
  // fragment "b?c" and no query.
  size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    u.has_fragment = true;
    u.fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  size_t q = s.find('?');
  if (q != std::string_view::npos) {
    u.has_query = true;
    u.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  u.path = s;
  return u;
}

// Keeps a stack of segments on which ".." removes the last one, so "/a/b/../c" gives "/a/c". On an
// empty stack ".." does nothing, hence a path can't climb above its start.
std::string RemoveDotSegments(std::string_view in) {
  std::vector<std::string> out;
  bool absolute = !in.empty() && in[0] == '/';
  bool trailing = false;
  size_t pos = absolute ? 1 : 0;
  while (pos <= in.size()) {
    size_t end = in.find('/', pos);
    if (end == std::string_view::npos) end = in.size();
    std::string_view seg = in.substr(pos, end - pos);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else {
      out.emplace_back(seg);
    }
    pos = end + 1;
  }
  std::string path = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) path += '/';
    path += out[i];
  }
  // A path ending in "." or ".." stands for a directory and keeps a closing slash: "/a/b/.."
  // becomes "/a/". With an empty stack an absolute path already is "/".
  if (trailing && !out.empty()) path += '/';
  return path;
}

std::string ComposeUri(const Uri& u) {
  std::string s;
  if (u.has_scheme) s += u.scheme + ":";
  if (u.has_authority) s += "//" + u.authority;
  s += u.path;
  if (u.has_query) s += "?" + u.query;
  if (u.has_fragment) s += "#" + u.fragment;
  return s;
}

// Takes the leading parts from the base up to the first part the reference brings itself. With the
// base "x/y/root.json", the reference "../d.json#/a" merges to "x/y/../d.json" and gives
// "x/d.json#/a".
std::string ResolveUri(std::string_view base_text, std::string_view ref_text) {
  Uri r = ParseUri(ref_text);
  Uri b = ParseUri(base_text);
  Uri t;
  if (r.has_scheme) {
    t = r;
    t.path = RemoveDotSegments(r.path);
  } else {
    t.has_scheme = b.has_scheme;
    t.scheme = b.scheme;
    if (r.has_authority) {
      t.has_authority = true;
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.has_query = r.has_query;
      t.query = r.query;
    } else {
      t.has_authority = b.has_authority;
      t.authority = b.authority;
      // A reference such as "#/definitions/a" keeps the path and query of the base, which makes it
      // point into the same document.
      if (r.path.empty()) {
        t.path = b.path;
        t.has_query = r.has_query || b.has_query;
        t.query = r.has_query ? r.query : b.query;
      } else {
        if (r.path[0] == '/') {
          t.path = RemoveDotSegments(r.path);
        } else if (b.has_authority && b.path.empty()) {
          t.path = RemoveDotSegments("/" + r.path);
        } else {
          size_t slash = b.path.rfind('/');
          std::string merged = slash == std::string::npos ? r.path : b.path.substr(0, slash + 1) + r.path;
          t.path = RemoveDotSegments(merged);
        }
        t.has_query = r.has_query;
        t.query = r.query;
      }
    }
  }
  // The fragment comes from the reference alone; that of the base is dropped.
  t.has_fragment = r.has_fragment;
  t.fragment = r.fragment;
  return ComposeUri(t);
}

// "doc#frag" -> ("doc", "frag"); an empty fragment counts as none.
std::pair<std::string, std::string> SplitFragment(const std::string& uri) {
  size_t hash = uri.find('#');
  if (hash == std::string::npos) return {uri, ""};
  return {uri.substr(0, hash), uri.substr(hash + 1)};
}

// Copies a "%" that isn't followed by two hex digits unchanged, so malformed input passes through
// instead of failing; "%7E" becomes "~". The hex check also keeps std::stoi from throwing.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Follows a JSON pointer ("/definitions/a~1b/0") from `node`.
const SchemaJson* FollowPointer(const SchemaJson* node, std::string_view pointer) {
  // Each round takes one token off the front and steps one level down. An empty pointer yields
  // `node` itself; a missing member, a bad index or a scalar in the way yields null.
  while (!pointer.empty()) {
    if (pointer[0] != '/') return nullptr;
    pointer.remove_prefix(1);
    size_t end = pointer.find('/');
    std::string token(pointer.substr(0, end));
    pointer.remove_prefix(end == std::string_view::npos ? pointer.size() : end);
    std::string unescaped;
    // Both escapes are undone in a single pass, so "~01" becomes "~1". Replacing "~0" first and
    // "~1" afterwards would turn it into "/".
    for (size_t i = 0; i < token.size(); ++i) {
      if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        unescaped += token[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        unescaped += token[i];
      }
    }
    if (node->is_object()) {
      auto it = node->find(unescaped);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      // An index is plain decimal without leading zeros: "0" and "10" pass, "01" and "-1" don't.
      // The limit of nine digits keeps std::stoul from overflowing.
      if (unescaped.empty() || unescaped.find_first_not_of("0123456789") != std::string::npos ||
          (unescaped.size() > 1 && unescaped[0] == '0') || unescaped.size() > 9) {
        return nullptr;
      }
      size_t index = std::stoul(unescaped);
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
  }
  return node;
}

std::string EscapePointerToken(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Goes by the value, not the notation: 3.0 counts as an integer, 2.5 and -1 don't. The parser
// stores 3.0 as a float, hence the third case.
bool IsNonNegativeInteger(const SchemaJson& v) {
  if (v.is_number_unsigned()) return true;
  if (v.is_number_integer()) return v.get<int64_t>() >= 0;
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && d >= 0 && std::floor(d) == d;
  }
  return false;
}

// --- the walk over every schema in the document ---

class Compiler {
 public:
  explicit Compiler(JsonSchemaValidator::Compiled& out) : c_(out) {}

  // The draft must be settled before the walk starts, because Walk consults it for "if", "then"
  // and "else".
  void Run() {
    const SchemaJson& root = c_.doc;
    if (root.is_object()) {
      auto it = root.find("$schema");
      if (it != root.end()) {
        if (!it->is_string()) return Fail("#", "\"$schema\" must be a string");
        std::string uri = it->get<std::string>();
        if (!uri.empty() && uri.back() == '#') uri.pop_back();
        // Erasing the "s" at index 4 makes the https spelling equal to the http one. The trailing
        // "#" is already gone, so four spellings of each draft are accepted.
        if (uri.rfind("https://", 0) == 0) uri.erase(4, 1);
        if (uri == "http://json-schema.org/draft-06/schema") {
          c_.draft = SchemaDraft::k6;
        } else if (uri == "http://json-schema.org/draft-07/schema") {
          c_.draft = SchemaDraft::k7;
        } else {
          return Fail("#", fmt::format("unsupported \"$schema\" {} (draft-06 and draft-07 are supported)",
                                       it->get<std::string>()));
        }
      }
    }
    // The root is registered under the empty URI so that "#/..." resolves in a schema without
    // "$id". A "$id" at the root adds a second name during the walk.
    resources_[""] = &root;
    Walk(root, "", "#");
    // Refer targets may lie outside the places the walk visits (under a
    // member that is no keyword): they are walked when first referred to.
    while (error_.empty() && !pending_.empty()) {
      // Walking a target may queue further references. The loop still ends, since visited_ lets
      // each schema through once.
      Pending p = pending_.front();
      pending_.pop_front();
      const SchemaJson* target = Resolve(p.uri);
      if (target == nullptr) {
        return Fail(p.location, fmt::format("\"$ref\" {} cannot be resolved in this document", p.ref));
      }
      c_.refs[p.node] = target;
      // The document part of the resolved URI becomes the base for references inside the target.
      // If the target was walked before, this returns at once, which is what stops a schema that
      // refers to itself.
      Walk(*target, SplitFragment(p.uri).first, p.ref);
    }
    c_.compile_error = error_;
  }

 private:
  struct Pending {
    // Later the key in Compiled::refs, so it must be the address of the schema inside c_.doc, not
    // of a copy.
    const SchemaJson* node;
    std::string uri;       // absolute form
    std::string ref;       // as written
    std::string location;  // where it was written
  };

  // Keeps the first fault and drops later ones. It doesn't unwind the callers: they return on
  // their own, and Walk does nothing once error_ is set. The fault is copied to compile_error here
  // too, because Run has early returns that skip its last line.
  void Fail(const std::string& location, std::string message) {
    if (error_.empty()) error_ = fmt::format("invalid schema at {}: {}", location, message);
    c_.compile_error = error_;
  }

  // Looks up the document part first, then reads the fragment as a JSON pointer if it starts with
  // "/" and as a name set by "$id" otherwise. Nothing is fetched: a URI that no "$id" in this text
  // declares gives null.
  const SchemaJson* Resolve(const std::string& uri) {
    auto [doc, fragment] = SplitFragment(uri);
    auto res = resources_.find(doc);
    if (res == resources_.end()) return nullptr;
    if (fragment.empty()) return res->second;
    std::string decoded = PercentDecode(fragment);
    // Indexing is fine here, as a non-empty fragment decodes to at least one character.
    if (decoded[0] == '/') return FollowPointer(res->second, decoded);
    auto anchor = anchors_.find(doc + "#" + decoded);
    return anchor == anchors_.end() ? nullptr : anchor->second;
  }

  // Compiled patterns are keyed by their text, so one used in several places is compiled once.
  void Compile(const std::string& location, const std::string& pattern) {
    if (c_.regexes.count(pattern) != 0) return;
    Result<SchemaRegex> re = SchemaRegex::Compile(pattern);
    if (!re.ok()) {
      return Fail(location, fmt::format("invalid regular expression '{}': {}", pattern, re.status().message()));
    }
    c_.regexes.emplace(pattern, std::move(re).value());
  }

  // `non_empty` separates "allOf", "anyOf" and "oneOf", where an empty list is a fault, from
  // "items", where it is allowed.
  void WalkSchemaList(const SchemaJson& list, const std::string& base, const std::string& loc, bool non_empty) {
    if (!list.is_array() || (non_empty && list.empty())) {
      return Fail(loc, non_empty ? "must be a non-empty array of schemas" : "must be an array of schemas");
    }
    for (size_t i = 0; i < list.size(); ++i) Walk(list[i], base, loc + "/" + std::to_string(i));
  }

  void WalkSchemaMap(const SchemaJson& map, const std::string& base, const std::string& loc) {
    if (!map.is_object()) return Fail(loc, "must be an object of schemas");
    for (const auto& [key, sub] : map.items()) Walk(sub, base, loc + "/" + EscapePointerToken(key));
  }

  // Checks one schema and descends into those below it. `loc` is the path shown in fault messages,
  // and `base` is the URI against which "$id" and "$ref" are resolved. A schema reached a second
  // time is skipped, so its faults are reported under the location that came first.
  void Walk(const SchemaJson& s, std::string base, const std::string& loc) {
    if (!error_.empty() || !visited_.insert(&s).second) return;
    if (s.is_boolean()) return;
    if (!s.is_object()) return Fail(loc, "a schema must be an object or a boolean");

    // "$ref" replaces the whole schema object: its siblings, "$id" included,
    // are ignored in drafts 6 and 7.
    if (auto ref = s.find("$ref"); ref != s.end()) {
      if (!ref->is_string()) return Fail(loc, "\"$ref\" must be a string");
      // Resolution has to wait, because the "$id" it needs may stand further on in the document.
      // The base is that of the enclosing schema, since a "$id" beside "$ref" hasn't been read.
      pending_.push_back({&s, ResolveUri(base, ref->get<std::string>()), ref->get<std::string>(), loc});
      return;
    }
    if (auto id = s.find("$id"); id != s.end()) {
      if (!id->is_string()) return Fail(loc, "\"$id\" must be a string");
      std::string uri = ResolveUri(base, id->get<std::string>());
      auto [doc, fragment] = SplitFragment(uri);
      // Without a fragment, "$id" names a document; with one, as in "#item", it names a spot
      // inside the current document. If a name is declared twice, emplace keeps the first.
      if (fragment.empty()) {
        resources_.emplace(doc, &s);
      } else {
        anchors_.emplace(doc + "#" + fragment, &s);
      }
      // The new base holds for this schema and those below it. `base` is passed by value, so
      // neighbouring schemas keep the old one.
      base = doc;
    }

    auto has = [&](const char* key) -> const SchemaJson* {
      auto it = s.find(key);
      return it == s.end() ? nullptr : &*it;
    };
    auto at = [&](const char* key) { return loc + "/" + key; };

    if (auto* t = has("type")) {
      static const std::unordered_set<std::string> kTypes{"null",  "boolean", "object", "array",
                                                          "number", "integer", "string"};
      auto valid = [&](const SchemaJson& v) { return v.is_string() && kTypes.count(v.get<std::string>()) != 0; };
      bool ok = valid(*t);
      if (t->is_array()) {
        ok = true;
        for (const auto& v : *t) ok = ok && valid(v);
      }
      if (!ok) return Fail(at("type"), "must be a JSON type name or an array of them");
    }
    if (auto* e = has("enum"); e != nullptr && !e->is_array()) return Fail(at("enum"), "must be an array");
    for (const char* key : {"minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum"}) {
      if (auto* v = has(key); v != nullptr && !v->is_number()) return Fail(at(key), "must be a number");
    }
    if (auto* v = has("multipleOf"); v != nullptr && (!v->is_number() || !(v->get<double>() > 0))) {
      return Fail(at("multipleOf"), "must be a number above 0");
    }
    for (const char* key :
         {"minLength", "maxLength", "minItems", "maxItems", "minProperties", "maxProperties"}) {
      if (auto* v = has(key); v != nullptr && !IsNonNegativeInteger(*v)) {
        return Fail(at(key), "must be a non-negative integer");
      }
    }
    if (auto* v = has("uniqueItems"); v != nullptr && !v->is_boolean()) {
      return Fail(at("uniqueItems"), "must be a boolean");
    }
    if (auto* v = has("format"); v != nullptr && !v->is_string()) return Fail(at("format"), "must be a string");
    if (auto* v = has("pattern")) {
      if (!v->is_string()) return Fail(at("pattern"), "must be a string");
      Compile(at("pattern"), v->get<std::string>());
    }
    if (auto* v = has("required")) {
      bool ok = v->is_array();
      if (ok) {
        for (const auto& name : *v) ok = ok && name.is_string();
      }
      if (!ok) return Fail(at("required"), "must be an array of strings");
    }

    if (auto* v = has("items")) {
      if (v->is_array()) {
        WalkSchemaList(*v, base, at("items"), false);
      } else {
        Walk(*v, base, at("items"));
      }
    }
    // A plain true or false, as in "additionalProperties": false, passes too, because Walk accepts
    // boolean schemas.
    for (const char* key : {"additionalItems", "contains", "additionalProperties", "propertyNames", "not"}) {
      if (auto* v = has(key)) Walk(*v, base, at(key));
    }
    for (const char* key : {"properties", "definitions"}) {
      if (auto* v = has(key)) WalkSchemaMap(*v, base, at(key));
    }
    if (auto* v = has("patternProperties")) {
      WalkSchemaMap(*v, base, at("patternProperties"));
      // The form is tested again because WalkSchemaMap only records a fault and returns here.
      if (v->is_object()) {
        for (const auto& [pattern, sub] : v->items()) Compile(at("patternProperties"), pattern);
      }
    }
    if (auto* v = has("dependencies")) {
      if (!v->is_object()) return Fail(at("dependencies"), "must be an object");
      for (const auto& [key, dep] : v->items()) {
        std::string dep_loc = at("dependencies") + "/" + EscapePointerToken(key);
        // An array lists the members that must accompany the key, so it is checked for strings;
        // other values are walked as a schema.
        if (dep.is_array()) {
          for (const auto& name : dep) {
            if (!name.is_string()) return Fail(dep_loc, "must be a schema or an array of strings");
          }
        } else {
          Walk(dep, base, dep_loc);
        }
      }
    }
    for (const char* key : {"allOf", "anyOf", "oneOf"}) {
      if (auto* v = has(key)) WalkSchemaList(*v, base, at(key), true);
    }
    // In draft 6 these members are not keywords, so a malformed value under them is no fault
    // unless a "$ref" leads there.
    if (c_.draft == SchemaDraft::k7) {
      for (const char* key : {"if", "then", "else"}) {
        if (auto* v = has(key)) Walk(*v, base, at(key));
      }
    }
  }

  JsonSchemaValidator::Compiled& c_;
  std::string error_;
  std::unordered_set<const SchemaJson*> visited_;
  std::unordered_map<std::string, const SchemaJson*> resources_;  // document URI -> schema
  std::unordered_map<std::string, const SchemaJson*> anchors_;    // "uri#name" -> schema
  std::deque<Pending> pending_;
};

}  // namespace

// When parsing fails, the record is returned with schema_is_json still false and compile_error
// empty, so callers must look at schema_is_json first.
std::shared_ptr<const JsonSchemaValidator::Compiled> CompileSchema(std::string_view text) {
  auto c = std::make_shared<JsonSchemaValidator::Compiled>();
  c->doc = SchemaJson::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (c->doc.is_discarded()) return c;
  c->schema_is_json = true;
  // The compiler stores pointers into c->doc. The document must therefore stay unmodified and in
  // place from here on, which the shared pointer to const provides for.
  Compiler(*c).Run();
  return c;
}

}  // namespace quelmar::httpkit
