/*
 * Decodes product requests in stages, and the first stage that fails gives the answer. For a save,
 * the schema strings settle which members and types may appear, ReadSaveBody copies the accepted
 * JSON into SaveProductParams, and CheckOptions puts its option pairs to the validator. Creation
 * and update share that path and differ in their schema, in trimming and in the path id. The list
 * query has no body, so it is assembled from ListQuery parts instead.
 */
#include "internal/product/transport.h"

#include <fmt/format.h>

#include "internal/core/text.h"
#include "internal/httpkit/error_answers.h"
#include "internal/httpkit/errors.h"

namespace quelmar::product {

// Query values arrive as text, so even the id and the page keys are typed as strings here; whether
// an id is a number is settled later by the decoder's Int key. Because additionalProperties is
// false, a new filter must be added both here and in WithProductListKeys, or requests using it are
// refused.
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

// Nothing is required at the top level, so a body of just {"barcode": "123"} passes, though an
// option still needs all its three members. ReadSaveBody serves both save schemas, so a member
// added to one usually belongs in the other and there too.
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

// Reads the body for both creation and update. Qty is left at 0 in the product and in its options,
// since neither schema admits a quantity. UpdateProduct takes empty texts and zero numbers as
// "keep the stored value", so the defaults in SaveProductParams matter for members a body leaves
// out.
void ReadSaveBody(httpkit::JsonReader& r, SaveProductParams& out) {
  r.Read("name", out.Name).Amount("base_price", out.BasePrice).Read("sku_code", out.SkuCode);
  r.Read("barcode", out.Barcode).Read("allow_fractional_sale", out.AllowFractionalSale);
  r.Read("si_unit", out.SiUnit).Amount("box_qty", out.BoxQty).Read("box_unit", out.BoxUnit);
  r.List("options", out.Options, [](httpkit::JsonReader& o, OptionParams& option) {
    o.Read("option_id", option.OptionId).Read("option_value_id", option.OptionValueId);
    o.Amount("add_on_price", option.AddOnPrice);
  });
}

// Only these two refusals are mapped to 400, each with the text above, in which {request} is the
// description built by CheckOptions.
const httpkit::ErrorAnswers kOptionAnswers{
    "unable to validate option values {request} error: {error}",
    {{options::kErrUnableToFindOption, 400}, {options::kErrOptionValueDoesNotBelong, 400}}};

// Asks the option catalogue about each pair in order; the first refusal ends it.
Status CheckOptions(const options::OptionValuesValidator& validator, const std::vector<OptionParams>& entries) {
  // Each pair goes to the validator alone, as an option with a single value, so two values of one
  // option make two calls. An empty list passes without any call.
  for (const OptionParams& entry : entries) {
    options::OptionWithValues input;
    input.OptionId = entry.OptionId;
    input.OptionValues.push_back(options::OptionValue{entry.OptionValueId, 0, ""});
    Status st = validator.Validate(input);
    if (st.ok()) continue;
    // Doubled braces print as single ones: option 3 with value 7 gives
    // options.OptionWithValues{OptionId:3, OptionValues:[7]}.
    return kOptionAnswers.Answer(st, fmt::format("options.OptionWithValues{{OptionId:{}, OptionValues:[{}]}}",
                                                 entry.OptionId, entry.OptionValueId));
  }
  return Status::OK();
}

}  // namespace

httpkit::ListQuery<GetProductRequest> GetProductRequestDecoder() {
  return WithProductListKeys(httpkit::ListQuery<GetProductRequest>(kGetProductSchema))
      .Paging(&GetProductRequest::Pagination);
}

// The validator is kept by reference, so it must outlive the decoder.
CreateProductRequestDecoder::CreateProductRequestDecoder(const options::OptionValuesValidator& options)
    : body_(kCreateProductSchema, ReadSaveBody), options_(options) {}

Result<CreateProductRequest> CreateProductRequestDecoder::operator()(const httpkit::Request& request) const {
  auto body = body_(request);
  if (!body.ok()) return body.status();
  SaveProductParams& p = *body;
  QUELMAR_RETURN_IF_ERROR(CheckOptions(options_, p.Options));
  // Trimming lets a SKU code or barcode of spaces alone reach CreateProduct empty, so that a code
  // is invented for it.
  for (std::string* text : {&p.Name, &p.SkuCode, &p.Barcode, &p.SiUnit, &p.BoxUnit}) *text = std::string(TrimSpace(*text));
  return CreateProductRequest{std::move(p)};
}

UpdateProductRequestDecoder::UpdateProductRequestDecoder(const options::OptionValuesValidator& options)
    : body_(kUpdateProductSchema, ReadSaveBody), options_(options) {}

Result<UpdateProductRequest> UpdateProductRequestDecoder::operator()(const httpkit::Request& request) const {
  static constexpr httpkit::PathIdRule kProductId{.missing = "Product id is required in the url to update"};
  // Only the presence of the id is checked here; its form waits until the body and options have
  // passed. So PUT /product/abc with a refused option answers the option's error, not "id abc is
  // not valid".
  QUELMAR_RETURN_IF_ERROR(httpkit::PathIdGiven(request, kProductId));
  auto body = body_(request);
  if (!body.ok()) return body.status();
  QUELMAR_RETURN_IF_ERROR(CheckOptions(options_, body->Options));
  auto parsed = httpkit::ParsePathId(request, kProductId);
  if (!parsed.ok()) return parsed.status();
  return UpdateProductRequest{*parsed, std::move(body).value()};
}

}  // namespace quelmar::product
