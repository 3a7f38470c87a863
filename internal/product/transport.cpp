#include "internal/product/transport.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/core/text.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_input.h"
#include "internal/httpkit/pagination.h"

namespace quelmar::product {

const std::string_view kGetProductSchema = R"json({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "get product request",
  "type": "object",
  "properties": {
    "filter[id]": {"type": "string"},
    "filter[name]": {"type": "string", "minLength": 1},
    "filter[sku_code]": {"type": "string"},
    "filter[barcode]": {"type": "string"},
    "filter[search]": {"type": "string", "minLength": 1},
    "page[number]": {"type": "string", "pattern": ".+"},
    "page[limit]": {"type": "string", "pattern": ".+"},
    "sort[order_by]": {"type": "string", "pattern": ".+"},
    "sort[direction]": {"type": "string", "enum": ["asc", "desc"]}
  },
  "additionalProperties": false
})json";

// The create and update bodies differ only in their title and in the two
// members the creation requires.
const std::string_view kCreateProductSchema = R"json({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "create product request",
  "type": "object",
  "properties": {
    "name": {"type": "string", "minLength": 2},
    "base_price": {"type": "number"},
    "sku_code": {"type": "string"},
    "barcode": {"type": "string"},
    "allow_fractional_sale": {"type": "boolean"},
    "si_unit": {"type": "string"},
    "box_qty": {"type": "number"},
    "box_unit": {"type": "string"},
    "options": {"type": ["array", "null"], "items": {"$ref": "#/definitions/Option"}}
  },
  "required": ["name", "base_price"],
  "additionalProperties": false,
  "definitions": {
    "Option": {
      "title": "Option",
      "type": "object",
      "properties": {
        "option_id": {"type": "integer"},
        "option_value_id": {"type": "integer"},
        "add_on_price": {"type": "integer"}
      },
      "required": ["option_id", "option_value_id", "add_on_price"],
      "additionalProperties": false
    }
  }
})json";

const std::string_view kUpdateProductSchema = R"json({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "title": "update product request",
  "type": "object",
  "properties": {
    "name": {"type": "string", "minLength": 2},
    "base_price": {"type": "number"},
    "sku_code": {"type": "string"},
    "barcode": {"type": "string"},
    "allow_fractional_sale": {"type": "boolean"},
    "si_unit": {"type": "string"},
    "box_qty": {"type": "number"},
    "box_unit": {"type": "string"},
    "options": {"type": ["array", "null"], "items": {"$ref": "#/definitions/Option"}}
  },
  "additionalProperties": false,
  "definitions": {
    "Option": {
      "title": "Option",
      "type": "object",
      "properties": {
        "option_id": {"type": "integer"},
        "option_value_id": {"type": "integer"},
        "add_on_price": {"type": "integer"}
      },
      "required": ["option_id", "option_value_id", "add_on_price"],
      "additionalProperties": false
    }
  }
})json";

namespace {

using nlohmann::json;

// Reads the members of a body the schema has passed. An absent or null
// member leaves its field unchanged; a value the field cannot hold (an
// integer beyond 64 bits, a number beyond a double) is an error.
class BodyReader {
 public:
  explicit BodyReader(const json& object) : object_(object) {}

  Status Text(const char* key, std::string& out) const {
    const json* v = Find(key);
    if (v == nullptr) return Status::OK();
    if (!v->is_string()) return Mismatch(key);
    out = v->get<std::string>();
    return Status::OK();
  }
  Status Bool(const char* key, bool& out) const {
    const json* v = Find(key);
    if (v == nullptr) return Status::OK();
    if (!v->is_boolean()) return Mismatch(key);
    out = v->get<bool>();
    return Status::OK();
  }
  Status Number(const char* key, double& out) const {
    const json* v = Find(key);
    if (v == nullptr) return Status::OK();
    if (!v->is_number()) return Mismatch(key);
    out = v->get<double>();
    if (!std::isfinite(out)) return Mismatch(key);
    return Status::OK();
  }
  Status Integer(const char* key, int64_t& out) const {
    const json* v = Find(key);
    if (v == nullptr) return Status::OK();
    if (v->is_number_unsigned()) {
      if (v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return Mismatch(key);
      out = int64_t(v->get<uint64_t>());
      return Status::OK();
    }
    if (v->is_number_integer()) {
      out = v->get<int64_t>();
      return Status::OK();
    }
    if (v->is_number_float()) {
      // 3.0 is the integer 3 to the schema; take it as such when it fits.
      double d = v->get<double>();
      if (std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) return Mismatch(key);
      out = int64_t(d);
      return Status::OK();
    }
    return Mismatch(key);
  }
  const json* Find(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

 private:
  static Status Mismatch(const char* key) { return Status::Error(fmt::format("cannot decode member {}", key)); }
  const json& object_;
};

// The fields shared by the create and update bodies.
template <typename R>
Status DecodeSaveBody(std::string_view body, R& out) {
  auto read = httpkit::ParseJsonInput(body);
  if (!read.ok()) return read.status();  // nested too deeply or too costly to read
  json parsed = std::move(*read);
  if (parsed.is_discarded() || !parsed.is_object()) return Status::Error("body is not a JSON object");
  BodyReader r(parsed);
  QUELMAR_RETURN_IF_ERROR(r.Text("name", out.Name));
  QUELMAR_RETURN_IF_ERROR(r.Number("base_price", out.BasePrice));
  QUELMAR_RETURN_IF_ERROR(r.Text("sku_code", out.SkuCode));
  QUELMAR_RETURN_IF_ERROR(r.Text("barcode", out.Barcode));
  QUELMAR_RETURN_IF_ERROR(r.Bool("allow_fractional_sale", out.AllowFractionalSale));
  QUELMAR_RETURN_IF_ERROR(r.Text("si_unit", out.SiUnit));
  QUELMAR_RETURN_IF_ERROR(r.Number("box_qty", out.BoxQty));
  QUELMAR_RETURN_IF_ERROR(r.Text("box_unit", out.BoxUnit));
  if (const json* options = r.Find("options")) {
    if (!options->is_array()) return Status::Error("cannot decode member options");
    for (const json& entry : *options) {
      if (!entry.is_object()) return Status::Error("cannot decode member options");
      BodyReader o(entry);
      ProductOptionRequest option;
      QUELMAR_RETURN_IF_ERROR(o.Integer("option_id", option.OptionId));
      QUELMAR_RETURN_IF_ERROR(o.Integer("option_value_id", option.OptionValueId));
      QUELMAR_RETURN_IF_ERROR(o.Number("add_on_price", option.AddOnPrice));
      out.ProductOptions.push_back(option);
    }
  }
  return Status::OK();
}

// Asks the option catalogue about each pair in order; the first refusal ends it.
Status CheckOptions(const options::OptionValuesValidator& validator, const std::vector<ProductOptionRequest>& entries) {
  for (const ProductOptionRequest& entry : entries) {
    options::OptionWithValues input;
    input.OptionId = entry.OptionId;
    input.OptionValues.push_back(options::OptionValue{entry.OptionValueId, 0, ""});
    Status st = validator.Validate(input);
    if (st.ok()) continue;
    if (st.Is(options::kErrUnableToFindOption) || st.Is(options::kErrOptionValueDoesNotBelong)) {
      return httpkit::NewClientError(st.message());
    }
    return Status::Server(fmt::format("unable to validate option values {} error: {}",
                                      fmt::format("options.OptionWithValues{{OptionId:{}, OptionValues:[{}]}}",
                                                  entry.OptionId, entry.OptionValueId),
                                      st.message()));
  }
  return Status::OK();
}

Status DecodeError(const httpkit::Request& request, const Status& cause) {
  return Status::Server(fmt::format("unable to decode request {} error: {}", request.url, cause.message()));
}

}  // namespace

Status ReadProductListKeys(const std::multimap<std::string, std::string>& values, ProductListKeys& out) {
  auto first = [&](const char* key) {
    auto it = values.lower_bound(key);  // the first value sent
    return it == values.end() || it->first != key ? std::string() : it->second;
  };
  std::string id = first("filter[id]");
  out.Name = first("filter[name]");
  out.Barcode = first("filter[barcode]");
  out.Sku = first("filter[sku_code]");
  out.Search = first("filter[search]");
  out.OrderBy = first("sort[order_by]");
  out.OrderDirection = first("sort[direction]");
  if (!id.empty()) {
    auto parsed = ParseInt64(id);
    if (!parsed) return httpkit::NewClientError(fmt::format("id {} is not valid", id));
    out.ID = *parsed;
  }
  return Status::OK();
}

Result<GetProductRequest> SharedProductRequestDecoder(const httpkit::Request& request,
                                                      const httpkit::JsonSchemaValidator& query) {
  auto values = request.QueryValues();
  QUELMAR_RETURN_IF_ERROR(query.ValidateQuery(values));
  GetProductRequest out;
  QUELMAR_RETURN_IF_ERROR(ReadProductListKeys(values, out));
  auto page = httpkit::NewPagination(values);
  if (!page.ok()) return page.status();
  out.Pagination = *page;
  return out;
}

GetProductRequestDecoder::GetProductRequestDecoder()
    : validator_(std::make_shared<httpkit::JsonSchemaValidator>(std::string(kGetProductSchema))) {}

Result<GetProductRequest> GetProductRequestDecoder::operator()(const httpkit::Request& request) const {
  return SharedProductRequestDecoder(request, *validator_);
}

CreateProductRequestDecoder::CreateProductRequestDecoder(
    std::shared_ptr<const options::OptionValuesValidator> options)
    : validator_(std::make_shared<httpkit::JsonSchemaValidator>(std::string(kCreateProductSchema))),
      options_(std::move(options)) {}

Result<CreateProductRequest> CreateProductRequestDecoder::operator()(const httpkit::Request& request) const {
  QUELMAR_RETURN_IF_ERROR(validator_->Validate(request.body));
  CreateProductRequest out;
  Status decoded = DecodeSaveBody(request.body, out);
  if (!decoded.ok()) return DecodeError(request, decoded);
  QUELMAR_RETURN_IF_ERROR(CheckOptions(*options_, out.ProductOptions));
  out.Name = std::string(TrimSpace(out.Name));
  out.SkuCode = std::string(TrimSpace(out.SkuCode));
  out.Barcode = std::string(TrimSpace(out.Barcode));
  out.SiUnit = std::string(TrimSpace(out.SiUnit));
  out.BoxUnit = std::string(TrimSpace(out.BoxUnit));
  return out;
}

UpdateProductRequestDecoder::UpdateProductRequestDecoder(
    std::shared_ptr<const options::OptionValuesValidator> options)
    : validator_(std::make_shared<httpkit::JsonSchemaValidator>(std::string(kUpdateProductSchema))),
      options_(std::move(options)) {}

Result<UpdateProductRequest> UpdateProductRequestDecoder::operator()(const httpkit::Request& request) const {
  auto it = request.path_params.find("id");
  if (it == request.path_params.end() || it->second.empty()) {
    return httpkit::NewClientError("Product id is required in the url to update");
  }
  QUELMAR_RETURN_IF_ERROR(validator_->Validate(request.body));
  UpdateProductRequest out;
  Status decoded = DecodeSaveBody(request.body, out);
  if (!decoded.ok()) return DecodeError(request, decoded);
  QUELMAR_RETURN_IF_ERROR(CheckOptions(*options_, out.ProductOptions));
  auto id = ParseInt64(it->second);
  if (!id) return httpkit::NewClientError(fmt::format("id {} is not valid", it->second));
  out.ID = *id;
  return out;
}

}  // namespace quelmar::product
