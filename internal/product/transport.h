// Request decoders of the product routes: HTTP request in, request record
// out. A query or body is checked against its JSON Schema first (its 400
// answers come before anything else), then decoded; the option pairs of a
// body are then checked against the option catalogue. The schemas are
// public so that the API description and the tests can read them.
#pragma once

#include <concepts>
#include <string_view>

#include "internal/core/status.h"
#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/options/validator.h"
#include "internal/product/endpoint.h"

namespace quelmar::product {

extern const std::string_view kGetProductSchema;
extern const std::string_view kCreateProductSchema;
extern const std::string_view kUpdateProductSchema;

// The list's filter and sort keys, read in this order by the list and by the
// CSV download: "filter[name]", "filter[barcode]", "filter[sku_code]",
// "filter[search]", "sort[order_by]", "sort[direction]", then "filter[id]"
// (400 "id <raw> is not valid").
template <typename R>
  requires std::derived_from<R, FindProductParams>
[[nodiscard]] httpkit::ListQuery<R> WithProductListKeys(httpkit::ListQuery<R> query) {
  return std::move(query)
      .Text("filter[name]", &R::Name)
      .Text("filter[barcode]", &R::Barcode)
      .Text("filter[sku_code]", &R::Sku)
      .Text("filter[search]", &R::Search)
      .Sort("sort[order_by]", &R::OrderBy, ProductSortColumns().Keys(), httpkit::Unknown::kPass)
      .Text("sort[direction]", &R::OrderDirection)
      .Int("filter[id]", &R::ID, "id");
}

// GET /product: the schema, the list keys, then paging.
[[nodiscard]] httpkit::ListQuery<GetProductRequest> GetProductRequestDecoder();

// POST /product. Texts are trimmed; option pairs are checked in order and
// the first refusal answers 400 with its text (a failed lookup: 500).
class CreateProductRequestDecoder {
 public:
  explicit CreateProductRequestDecoder(const options::OptionValuesValidator& options);
  Result<CreateProductRequest> operator()(const httpkit::Request& request) const;

 private:
  httpkit::JsonBodyDecoder<SaveProductParams> body_;
  const options::OptionValuesValidator& options_;
};

// PUT /product/{id}: 400 "Product id is required in the url to update"
// without a path id; then the body (texts passed untrimmed) and its option
// pairs; then the path id ("id <raw> is not valid").
class UpdateProductRequestDecoder {
 public:
  explicit UpdateProductRequestDecoder(const options::OptionValuesValidator& options);
  Result<UpdateProductRequest> operator()(const httpkit::Request& request) const;

 private:
  httpkit::JsonBodyDecoder<SaveProductParams> body_;
  const options::OptionValuesValidator& options_;
};

}  // namespace quelmar::product
