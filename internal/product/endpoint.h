// Product endpoints: request records in, answer records out; service errors
// become client errors (400, 409) or server errors (500, fixed message).
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/product/service.h"

namespace quelmar::product {

// GET /product: the filter and sort keys (shared with the CSV download) and
// the page.
struct GetProductRequest : FindProductParams {
  httpkit::Pagination Pagination;
};

// POST /product: the body (options carry no quantity: it stays 0).
struct CreateProductRequest {
  SaveProductParams Params;
};

// PUT /product/{id}: the path id and the body.
struct UpdateProductRequest {
  int64_t ID = 0;
  SaveProductParams Params;
};

// The request records in a source-like form, for internal log texts.
std::string Describe(const GetProductRequest& r);
std::string Describe(const CreateProductRequest& r);
std::string Describe(const UpdateProductRequest& r);

using CreateProductResponse = httpkit::CreatedResponse;

using UpdateProductResponse = httpkit::UpdatedResponse;

// GET /product: the list with its valuation. A failure is a server error.
Result<ProductResponse> GetProductEndpoint(const ProductReaderService& s, httpkit::RequestContext&,
                                           GetProductRequest& req);
// POST /product: 409 with the service's text when a code is taken.
Result<CreateProductResponse> CreateProductEndpoint(const ProductWriterService& s, httpkit::RequestContext&,
                                                    CreateProductRequest& req);
// PUT /product/{id}: 400 (not 404) when the product is missing; any other
// failure, a taken code included, is a server error.
Result<UpdateProductResponse> UpdateProductEndpoint(const ProductWriterService& s, httpkit::RequestContext&,
                                                    UpdateProductRequest& req);

}  // namespace quelmar::product
