// Product endpoints: request records in, answer records out; service errors
// become client errors (400, 409) or server errors (500, fixed message).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/product/service.h"

namespace quelmar::product {

// The filter and sort keys that the product list and its CSV download share.
struct ProductListKeys {
  int64_t ID = 0;
  std::string Name;
  std::string Barcode;
  std::string Sku;
  std::string Search;
  std::string OrderBy;
  std::string OrderDirection;
};

struct GetProductRequest : ProductListKeys {
  httpkit::Pagination Pagination;
};

struct ProductOptionRequest {
  int64_t OptionId = 0;
  int64_t OptionValueId = 0;
  double AddOnPrice = 0;
  double Qty = 0;  // the routes carry none: always 0
};

struct CreateProductRequest {
  std::string Name;
  double BasePrice = 0;
  std::string SkuCode;
  std::string Barcode;
  bool AllowFractionalSale = false;
  std::string SiUnit;
  double BoxQty = 0;
  std::string BoxUnit;
  std::vector<ProductOptionRequest> ProductOptions;
};

struct UpdateProductRequest {
  int64_t ID = 0;
  std::string Name;
  double BasePrice = 0;
  std::string SkuCode;
  std::string Barcode;
  bool AllowFractionalSale = false;
  std::string SiUnit;
  double BoxQty = 0;
  std::string BoxUnit;
  std::vector<ProductOptionRequest> ProductOptions;
};

// 201 {"id": N}
struct CreateProductResponse {
  int64_t ID = 0;
  int StatusCode() const { return 201; }
  void ToJson(httpkit::JsonWriter& w) const;
};

// 200 {"id": N}
struct UpdateProductResponse {
  int64_t ID = 0;
  void ToJson(httpkit::JsonWriter& w) const;
};

// GET /product: the list with its valuation. A failure is a server error.
class GetProductEndpoint {
 public:
  explicit GetProductEndpoint(std::shared_ptr<const ProductReaderService> service) : service_(std::move(service)) {}
  Result<ProductResponse> operator()(httpkit::RequestContext& context, GetProductRequest& request) const;

 private:
  std::shared_ptr<const ProductReaderService> service_;
};

// POST /product: 409 with the service's text when a code is taken.
class CreateProductEndpoint {
 public:
  explicit CreateProductEndpoint(std::shared_ptr<const ProductWriterService> service)
      : service_(std::move(service)) {}
  Result<CreateProductResponse> operator()(httpkit::RequestContext& context, CreateProductRequest& request) const;

 private:
  std::shared_ptr<const ProductWriterService> service_;
};

// PUT /product/{id}: 400 (not 404) when the product is missing; any other
// failure, a taken code included, is a server error.
class UpdateProductEndpoint {
 public:
  explicit UpdateProductEndpoint(std::shared_ptr<const ProductWriterService> service)
      : service_(std::move(service)) {}
  Result<UpdateProductResponse> operator()(httpkit::RequestContext& context, UpdateProductRequest& request) const;

 private:
  std::shared_ptr<const ProductWriterService> service_;
};

// The request records in a source-like form, for internal log texts.
std::string DescribeRequest(const GetProductRequest& r);
std::string DescribeRequest(const CreateProductRequest& r);
std::string DescribeRequest(const UpdateProductRequest& r);

}  // namespace quelmar::product
