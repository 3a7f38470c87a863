// The one reader of JSON request bodies.
//
// A JsonReader reads the members of one JSON object into typed fields. An
// absent or null member leaves its field as it is; a member of another type
// is an error, and the first error stops every later read (check status()
// once at the end):
//
//     void ReadWarehouse(httpkit::JsonReader& r, CreateWarehouseRequest& out) {
//       r.Read("name", out.Name).Read("location", out.Location).Read("priority", out.Priority);
//       r.Read("is_active", out.IsActive);
//     }
//     const httpkit::JsonBodyDecoder<CreateWarehouseRequest> kDecode(kCreateWarehouseSchema, ReadWarehouse);
//
// The error texts name the member by its path from the body's root
// ("cannot decode items.0.qty: expected number, given string"). Integers
// are whole numbers that fit 64 bits (3.0 is 3); numbers are finite.
//
// Every amount, price, discount and quantity is read with Amount, which
// keeps it in the range of core/amount.h: a number outside it is the
// client's 400 "<path> <value> is out of range" ("items.0.qty 1e+308 is out
// of range"):
//
//     line.Read("product_id", item.ProductId).Amount("qty", item.Qty).Amount("price", item.Price);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_schema.h"

namespace quelmar::httpkit {

class JsonReader {
 public:
  // `object` must outlive the reader; `path` names it in error texts.
  explicit JsonReader(const nlohmann::json& object, std::string path = "");

  JsonReader& Read(std::string_view key, std::string& out);
  JsonReader& Read(std::string_view key, bool& out);
  JsonReader& Read(std::string_view key, int64_t& out);
  JsonReader& Read(std::string_view key, double& out);
  // An amount, price, discount or quantity: a number in the amount range.
  JsonReader& Amount(std::string_view key, double& out);
  JsonReader& Amount(std::string_view key, std::optional<double>& out) {
    return Optional(key, out, [this](std::string_view k, double& value) { Amount(k, value); });
  }
  // An optional field is set when the member is present and not null.
  template <typename T>
  JsonReader& Read(std::string_view key, std::optional<T>& out) {
    return Optional(key, out, [this](std::string_view k, T& value) { Read(k, value); });
  }
  // An integer given as a JSON integer or as a text of decimal digits
  // ("7", "007"). Digits that do not fit 64 bits are the client's 400
  // "invalid <key> value: \"<digits>\" does not fit a 64-bit integer" (a
  // text of no digits: "... is not a decimal 64-bit integer"); a JSON
  // number that is no 64-bit integer fails like any integer.
  JsonReader& IntOrDigits(std::string_view key, int64_t& out);
  JsonReader& IntOrDigits(std::string_view key, std::optional<int64_t>& out) {
    return Optional(key, out, [this](std::string_view k, int64_t& value) { IntOrDigits(k, value); });
  }
  // A list of texts.
  JsonReader& Read(std::string_view key, std::vector<std::string>& out);
  // An object whose members are lists of texts ({"product": ["read"]}).
  JsonReader& Read(std::string_view key, std::map<std::string, std::vector<std::string>>& out);

  // A nested object, read into `out` by `read(JsonReader&, T&)`.
  template <typename T, typename ReadFn>
  JsonReader& Object(std::string_view key, T& out, ReadFn read) {
    return Nested(key, false, [&](JsonReader& member) { read(member, out); });
  }
  template <typename T, typename ReadFn>
  JsonReader& Object(std::string_view key, std::optional<T>& out, ReadFn read) {
    if (!ok() || !Has(key)) return *this;
    T value{};
    Nested(key, false, [&](JsonReader& member) { read(member, value); });
    if (ok()) out = std::move(value);
    return *this;
  }
  // A list of objects, each read into a new element of `out` by
  // `read(JsonReader&, T&)`; a present list replaces what `out` held.
  template <typename T, typename ReadFn>
  JsonReader& List(std::string_view key, std::vector<T>& out, ReadFn read) {
    if (!ok() || !Has(key)) return *this;
    std::vector<T> items;
    Nested(key, true, [&](JsonReader& item) {
      items.emplace_back();
      read(item, items.back());
    });
    if (ok()) out = std::move(items);
    return *this;
  }

  // The member is present and not null.
  [[nodiscard]] bool Has(std::string_view key) const;
  [[nodiscard]] bool ok() const { return status_.ok(); }
  [[nodiscard]] const Status& status() const { return status_; }

 private:
  // Sets `out` when the member is present and not null, from `read(key, T&)`.
  template <typename T, typename ReadFn>
  JsonReader& Optional(std::string_view key, std::optional<T>& out, ReadFn read) {
    if (!ok() || !Has(key)) return *this;
    T value{};
    read(key, value);
    if (ok()) out = std::move(value);
    return *this;
  }
  const nlohmann::json* Find(std::string_view key) const;
  std::string PathOf(std::string_view key) const;
  void Mismatch(std::string_view key, std::string_view expected, const nlohmann::json& given);
  JsonReader& Nested(std::string_view key, bool list, const std::function<void(JsonReader&)>& each);

  const nlohmann::json& object_;
  std::string path_;
  Status status_;
};

// Parses `body` (through ParseJsonInput) and reads its root object with
// `read`. A body nested too deeply or too costly to read is the client's 400;
// a body that is no JSON, or whose root is neither an object nor null (null
// reads as an empty object), is an error, as is any error of `read`.
[[nodiscard]] Status ReadJsonBody(std::string_view body, const std::function<void(JsonReader&)>& read);

// The server error of a body that cannot be decoded:
// "unable to decode request <method> <url> error: <why>".
[[nodiscard]] Status UndecodableBody(const Request& request, const Status& why);
// The client's 400 of the same: "failed to decode request: <why>".
[[nodiscard]] Status UndecodableByClient(const Status& why);

// How a route answers a body that passes its schema but does not read (a
// member of the wrong type, an integer beyond 64 bits).
enum class Undecodable {
  kServerError,  // UndecodableBody: "unable to decode request <method> <url> error: <why>"
  kClientError,  // 400 "failed to decode request: <why>"
};

// The body of a route: checked against its JSON Schema when it has one (its
// 400 comes first), then read by `read`; a body that does not read answers
// as `undecodable` says (a refusal the reader makes itself, such as an
// amount out of range or a body too deep or too costly to read, is its own
// 400). Built once; may serve every request thread at once.
template <typename T>
class JsonBodyDecoder {
 public:
  using ReadFn = std::function<void(JsonReader&, T&)>;

  // `schema` empty: the body is read without a schema. The record starts
  // as `T{}`, so its defaults are the values of absent members.
  JsonBodyDecoder(std::string_view schema, ReadFn read, Undecodable undecodable = Undecodable::kServerError)
      : schema_(schema.empty() ? nullptr : std::make_shared<const JsonSchemaValidator>(std::string(schema))),
        read_(std::move(read)),
        undecodable_(undecodable) {}

  [[nodiscard]] Result<T> operator()(const Request& request) const {
    if (schema_) QUELMAR_RETURN_IF_ERROR(schema_->Validate(request.body));
    auto decoded = Decode(request.body);
    if (!decoded.ok() && decoded.status().error_class() != ErrorClass::kClient) {
      if (undecodable_ == Undecodable::kClientError) return UndecodableByClient(decoded.status());
      return UndecodableBody(request, decoded.status());
    }
    return decoded;
  }

  // The reading alone, with its own error (for a route that answers it its
  // own way).
  [[nodiscard]] Result<T> Decode(std::string_view body) const {
    T out{};
    QUELMAR_RETURN_IF_ERROR(ReadJsonBody(body, [&](JsonReader& r) { read_(r, out); }));
    return out;
  }

  // The schema, or nullptr (for the API description and the tests).
  const JsonSchemaValidator* schema() const { return schema_.get(); }

 private:
  std::shared_ptr<const JsonSchemaValidator> schema_;  // constant after construction
  ReadFn read_;
  Undecodable undecodable_;
};

// How a route refuses the path's "{id}" when it is not a base-10 64-bit
// integer (an optional sign allowed), each a 400 whose message is a list of
// one text. In `not_valid`, "{raw}" stands for the id as sent and
// "{quoted}" for it in double quotes with its special characters escaped.
struct PathIdRule {
  std::string_view not_valid = "id {raw} is not valid";
  // When not empty, the refusal of an empty id (else it is not valid like
  // any other text).
  std::string_view missing = {};
};
// "invalid id in path: \"abc\" is not a decimal 64-bit integer".
inline constexpr PathIdRule kInvalidIdInPath{"invalid id in path: {quoted} is not a decimal 64-bit integer"};

// The path's "{id}" as a base-10 64-bit integer, else the rule's 400.
[[nodiscard]] Result<int64_t> ParsePathId(const Request& request, const PathIdRule& rule = {});
// OK when the path has an id, or the rule names no refusal of a missing one;
// else the rule's `missing` 400 (for a route that refuses it before its body).
[[nodiscard]] Status PathIdGiven(const Request& request, const PathIdRule& rule);

// Which of an update's two parts answers first.
enum class PathIdOrder { kBodyFirst, kIdFirst };

// An update's body and its path id, which fills the request's `id` (it
// replaces any id of the body). By default the body is decoded first (its
// answers come first), then the id is read by `rule`.
template <typename T>
class BodyWithPathId {
 public:
  BodyWithPathId(JsonBodyDecoder<T> body, int64_t T::*id, PathIdRule rule = {},
                 PathIdOrder order = PathIdOrder::kBodyFirst)
      : body_(std::move(body)), id_(id), rule_(rule), order_(order) {}

  [[nodiscard]] Result<T> operator()(const Request& request) const {
    std::optional<int64_t> id;
    if (order_ == PathIdOrder::kIdFirst) {
      auto parsed = ParsePathId(request, rule_);
      if (!parsed.ok()) return parsed.status();
      id = *parsed;
    }
    auto out = body_(request);
    if (!out.ok()) return out;
    if (!id) {
      auto parsed = ParsePathId(request, rule_);
      if (!parsed.ok()) return parsed.status();
      id = *parsed;
    }
    (*out).*id_ = *id;
    return out;
  }

 private:
  JsonBodyDecoder<T> body_;
  int64_t T::*id_;
  PathIdRule rule_;
  PathIdOrder order_;
};

}  // namespace quelmar::httpkit
