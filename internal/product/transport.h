// Request decoders of the product routes: HTTP request in, request record
// out. A query or body is checked against its JSON Schema first (its 400
// answers come before anything else), then decoded; the option pairs of a
// body are then checked against the option catalogue. The schemas are
// public so that the API description and the tests can read them.
#pragma once

#include <memory>
#include <string_view>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_schema.h"
#include "internal/options/validator.h"
#include "internal/product/endpoint.h"

namespace quelmar::product {

extern const std::string_view kGetProductSchema;
extern const std::string_view kCreateProductSchema;
extern const std::string_view kUpdateProductSchema;

// The product list query, shared with the CSV download: schema, the filter
// and sort keys, paging, then "filter[id]" (400 "id <raw> is not valid").
// Reads the list's filter and sort keys (first value of each); a non-empty
// "filter[id]" that is no integer answers 400 "id %v is not valid".
[[nodiscard]] Status ReadProductListKeys(const std::multimap<std::string, std::string>& values, ProductListKeys& out);

[[nodiscard]] Result<GetProductRequest> SharedProductRequestDecoder(const httpkit::Request& request,
                                                                     const httpkit::JsonSchemaValidator& query);

// GET /product.
class GetProductRequestDecoder {
 public:
  GetProductRequestDecoder();
  Result<GetProductRequest> operator()(const httpkit::Request& request) const;

 private:
  std::shared_ptr<const httpkit::JsonSchemaValidator> validator_;  // constant after construction
};

// POST /product. Texts are trimmed; option pairs are checked in order and
// the first refusal answers 400 with its text (a failed lookup: 500).
class CreateProductRequestDecoder {
 public:
  explicit CreateProductRequestDecoder(std::shared_ptr<const options::OptionValuesValidator> options);
  Result<CreateProductRequest> operator()(const httpkit::Request& request) const;

 private:
  std::shared_ptr<const httpkit::validator> validator_;                // constant after construction
  std::shared_ptr<const options::OptionValuesValidator> options_;      // constant after construction
};

// PUT /product/{id}. Texts are passed untrimmed; the path id is checked
// after the body ("id <raw> is not valid").
class UpdateProductRequestDecoder {
 public:
  explicit UpdateProductRequestDecoder(std::shared_ptr<const options::OptionValuesValidator> options);
  Result<UpdateProductRequest> operator()(const httpkit::Request& request) const;

 private:
  std::shared_ptr<const httpkit::validator> validator_;            // constant after construction
  std::shared_ptr<const options::OptionValuesValidator> options_;  // constant after construction
};

}  // namespace quelmar::product
