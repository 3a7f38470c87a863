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
  JsonReader& Amount(std::string_view key, std::optional<double>& out);
  // An optional field is set when the member is present and not null.
  template <typename T>
  JsonReader& Read(std::string_view key, std::optional<T>& out) {
    if (!ok() || !Has(key)) return *this;
    T value{};
    Read(key, value);
    if (ok()) out = std::move(value);
    return *this;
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

// The body of a route: checked against its JSON Schema when it has one (its
// 400 comes first), then read by `read`; a body that does not read answers
// UndecodableBody (a body too deep or too costly to read, its own 400). Built once; may serve every request thread at once.
template <typename T>
class JsonBodyDecoder {
 public:
  using ReadFn = std::function<void(JsonReader&, T&)>;

  // `schema` empty: the body is read without a schema.
  JsonBodyDecoder(std::string_view schema, ReadFn read)
      : schema_(schema.empty() ? nullptr : std::make_shared<const JsonSchemaValidator>(std::string(schema))),
        read_(std::move(read)) {}

  [[nodiscard]] Result<T> operator()(const Request& request) const {
    if (schema_) QUELMAR_RETURN_IF_ERROR(schema_->Validate(request.body));
    auto decoded = Decode(request.body);
    if (!decoded.ok() && decoded.status().error_class() != ErrorClass::kClient) {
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
};

// The path's "{id}" as a base-10 64-bit integer, else 400 "id <raw> is not
// valid".
[[nodiscard]] Result<int64_t> ParsePathId(const Request& request);

// An update's body followed by its path id: the body is decoded first (its
// answers come first), then the path's "{id}" must be a base-10 64-bit
// integer, else 400 "id <raw> is not valid"; it fills the request's `id`.
template <typename T>
class BodyWithPathId {
 public:
  BodyWithPathId(JsonBodyDecoder<T> body, int64_t T::*id) : body_(std::move(body)), id_(id) {}

  [[nodiscard]] Result<T> operator()(const Request& request) const {
    auto out = body_(request);
    if (!out.ok()) return out;
    auto id = ParsePathId(request);
    if (!id.ok()) return id.status();
    (*out).*id_ = *id;
    return out;
  }

 private:
  JsonBodyDecoder<T> body_;
  int64_t T::*id_;
};

}  // namespace quelmar::httpkit
