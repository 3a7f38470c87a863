/*
 * Turns a JSON body and a path id into typed fields or into an error Status. ReadJsonBody parses
 * the text and hands a reader of the root object to the caller's function; nested objects and list
 * items get readers of their own with a longer path. Each read first checks ok(), so after a
 * failure later fields stay as they were. A child reader's status is copied back to its parent,
 * which carries the first error up to the root.
 */
#include "internal/httpkit/json_body.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/core/amount.h"
#include "internal/core/quote.h"
#include "internal/core/text.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_input.h"

namespace quelmar::httpkit {

using nlohmann::json;

namespace {

const char* TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "number";
  }
}

// An integral JSON number as a 64-bit integer, if it is one and fits.
std::optional<int64_t> AsInt64(const json& v) {
  // Must come before the is_number_integer test, which is also true for unsigned numbers; a value
  // above the int64 maximum would then be converted without this range check.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return int64_t(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    // 3.0 is the integer 3 to a JSON Schema: take it as such when it fits.
    double d = v.get<double>();
    // The upper bound is 2^63 and excluded, since a double cannot hold the int64 maximum exactly;
    // the lower bound, -2^63, is itself valid. NaN fails the trunc comparison and infinities fail
    // the bounds, so the cast below is always defined.
    if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return int64_t(d);
  }
  return std::nullopt;
}

}  // namespace

JsonReader::JsonReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

const json* JsonReader::Find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  // Treating null as absent here gives every read the same rule: the field keeps its value.
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool JsonReader::Has(std::string_view key) const { return Find(key) != nullptr; }

std::string JsonReader::PathOf(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

// Expects a key relative to this reader, because PathOf puts path_ in front of it.
void JsonReader::Mismatch(std::string_view key, std::string_view expected, const json& given) {
  status_ = Status::Error(fmt::format("cannot decode {}: expected {}, given {}", PathOf(key), expected, TypeName(given)));
}

JsonReader& JsonReader::Read(std::string_view key, std::string& out) {
  const json* v = ok() ? Find(key) : nullptr;
  if (v == nullptr) return *this;
  if (!v->is_string()) {
    Mismatch(key, "string", *v);
  } else {
    out = v->get<std::string>();
  }
  return *this;
}

JsonReader& JsonReader::Read(std::string_view key, bool& out) {
  const json* v = ok() ? Find(key) : nullptr;
  if (v == nullptr) return *this;
  if (!v->is_boolean()) {
    Mismatch(key, "boolean", *v);
  } else {
    out = v->get<bool>();
  }
  return *this;
}

JsonReader& JsonReader::Read(std::string_view key, int64_t& out) {
  const json* v = ok() ? Find(key) : nullptr;
  if (v == nullptr) return *this;
  auto value = AsInt64(*v);
  if (!value) {
    Mismatch(key, "64-bit integer", *v);
  } else {
    out = *value;
  }
  return *this;
}

JsonReader& JsonReader::Read(std::string_view key, double& out) {
  const json* v = ok() ? Find(key) : nullptr;
  if (v == nullptr) return *this;
  if (!v->is_number() || !std::isfinite(v->get<double>())) {
    Mismatch(key, "finite number", *v);
  } else {
    out = v->get<double>();
  }
  return *this;
}

JsonReader& JsonReader::Amount(std::string_view key, double& out) {
  const json* v = ok() ? Find(key) : nullptr;
  if (v == nullptr) return *this;
  if (!v->is_number()) {
    Mismatch(key, "finite number", *v);
    return *this;
  }
  // Checked under the full path, so the refusal names the member from the root. NewClientError
  // makes it a client error, which JsonBodyDecoder returns unchanged instead of wrapping it as
  // undecodable.
  Status range = CheckAmount(PathOf(key), v->get<double>());
  if (!range.ok()) {
    status_ = NewClientError(range.message());
  } else {
    out = v->get<double>();
  }
  return *this;
}

JsonReader& JsonReader::IntOrDigits(std::string_view key, int64_t& out) {
  const json* v = ok() ? Find(key) : nullptr;
  if (v == nullptr) return *this;
  // Anything but a string goes to the integer read, with its mismatch text.
  if (!v->is_string()) return Read(key, out);
  const std::string digits = v->get<std::string>();
  auto value = ParseInt64(digits);
  if (value) {
    out = *value;
    return *this;
  }
  // Only picks the reason: "99999999999999999999" is all digits and so does not fit, while "12a"
  // is not a decimal integer.
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  status_ = NewClientError(fmt::format("invalid {} value: {} {}", PathOf(key), Quote(digits),
                                       all_digits ? "does not fit a 64-bit integer" : "is not a decimal 64-bit integer"));
  return *this;
}

JsonReader& JsonReader::Read(std::string_view key, std::vector<std::string>& out) {
  const json* v = ok() ? Find(key) : nullptr;
  if (v == nullptr) return *this;
  if (!v->is_array()) {
    Mismatch(key, "array of strings", *v);
    return *this;
  }
  // Collected aside so that a bad item leaves the caller's list untouched.
  std::vector<std::string> items;
  for (size_t i = 0; i < v->size(); ++i) {
    const json& item = (*v)[i];
    if (!item.is_string()) {
      // The index joins the key: item 2 of "tags" is reported as "tags.2", after this reader's own
      // path.
      Mismatch(fmt::format("{}.{}", key, i), "string", item);
      return *this;
    }
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return *this;
}

JsonReader& JsonReader::Read(std::string_view key, std::map<std::string, std::vector<std::string>>& out) {
  const json* v = ok() ? Find(key) : nullptr;
  if (v == nullptr) return *this;
  if (!v->is_object()) {
    Mismatch(key, "object", *v);
    return *this;
  }
  JsonReader member(*v, PathOf(key));
  std::map<std::string, std::vector<std::string>> lists;
  for (const auto& [name, value] : v->items()) {
    // Skipped before lists[name] can create an entry, so a null member is left out of the map
    // while an empty array stays as an empty list.
    if (value.is_null()) continue;
    member.Read(name, lists[name]);
  }
  // Overwrites no earlier error: a non-null v means this reader was still ok.
  status_ = member.status();
  if (ok()) out = std::move(lists);
  return *this;
}

// Runs `each` on a reader of the object at `key`, or of each array element in order. The callback
// writes straight to its target, so fields read before a failure keep their new values unless the
// caller collects them aside, as List does.
JsonReader& JsonReader::Nested(std::string_view key, bool list, const std::function<void(JsonReader&)>& each) {
  const json* v = ok() ? Find(key) : nullptr;
  if (v == nullptr) return *this;
  if (!list) {
    if (!v->is_object()) {
      Mismatch(key, "object", *v);
      return *this;
    }
    JsonReader member(*v, PathOf(key));
    each(member);
    status_ = member.status();
    return *this;
  }
  if (!v->is_array()) {
    Mismatch(key, "array", *v);
    return *this;
  }
  // Stops at the first failing element, which also keeps the next one's status from replacing the
  // error.
  for (size_t i = 0; i < v->size() && ok(); ++i) {
    const json& item = (*v)[i];
    std::string path = fmt::format("{}.{}", PathOf(key), i);
    if (!item.is_object()) {
      // Built directly because `path` is already complete; Mismatch would prepend path_ a second
      // time.
      status_ = Status::Error(fmt::format("cannot decode {}: expected object, given {}", path, TypeName(item)));
      break;
    }
    JsonReader member(item, path);
    each(member);
    status_ = member.status();
  }
  return *this;
}

Status ReadJsonBody(std::string_view body, const std::function<void(JsonReader&)>& read) {
  auto input = ParseJsonInput(body);
  if (!input.ok()) return input.status();  // nested too deeply or too costly: the client's 400
  json parsed = std::move(*input);
  if (parsed.is_discarded()) return Status::Error("body is not JSON");
  // A body of "null" thus passes the object check and leaves all fields at their defaults.
  if (parsed.is_null()) parsed = json::object();
  if (!parsed.is_object()) {
    return Status::Error(fmt::format("cannot decode (root): expected object, given {}", TypeName(parsed)));
  }
  // The reader holds a reference to `parsed`, so it must not be used after this function returns.
  JsonReader reader(parsed);
  read(reader);
  return reader.status();
}

Result<int64_t> ParsePathId(const Request& request, const PathIdRule& rule) {
  // Runs first so that an empty id gets the rule's own `missing` text; without one it goes on to
  // the parse below.
  QUELMAR_RETURN_IF_ERROR(PathIdGiven(request, rule));
  const std::string raw = request.PathParam("id");
  auto id = ParseInt64(raw);
  if (!id) {
    // Both names are always supplied, and a rule's text may use either: "abc" gives "id abc is not
    // valid" by default.
    return NewClientError(fmt::format(fmt::runtime(rule.not_valid), fmt::arg("raw", raw), fmt::arg("quoted", Quote(raw))));
  }
  return *id;
}

Status PathIdGiven(const Request& request, const PathIdRule& rule) {
  if (rule.missing.empty() || !request.PathParam("id").empty()) return Status::OK();
  return NewClientError(std::string(rule.missing));
}

Status UndecodableBody(const Request& request, const Status& why) {
  return Status::Server(fmt::format("unable to decode request {} {} error: {}", request.method, request.url, why.message()));
}

Status UndecodableByClient(const Status& why) {
  return NewClientError("failed to decode request: " + why.message());
}

}  // namespace quelmar::httpkit
