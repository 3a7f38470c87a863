/*
 * Runs the product list, create and update requests against the services and shapes their answers.
 * Each endpoint passes the service's result and the request to an ErrorAnswers table, which holds
 * the failure text and the error kinds with a status of their own. The Describe functions render
 * requests as text, with SaveFields shared by create and update.
 */
#include "internal/product/endpoint.h"

#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::product {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch data for request {request}, {error}"};
// Lists kErrProductAlreadyExist, the kind for a creation whose code is taken.
// kErrProductAlreadyExists is a separate kind and has no entry here.
const httpkit::ErrorAnswers kCreateAnswers{"failed to create product with params {request}, {error}",
                                           {{kErrProductAlreadyExist, 409}}};
const httpkit::ErrorAnswers kUpdateAnswers{"failed to Update Product with params {request}, {error}",
                                           {{kErrProductNotFound, 400}}};

// Appends to the caller's `d` and returns that same object, so the caller can put fields in front,
// as the update does with its ID, and finish with Done.
quelmar::Describe& SaveFields(quelmar::Describe& d, const SaveProductParams& p) {
  return d.Field("Name", p.Name)
      .Field("BasePrice", p.BasePrice)
      .Field("SkuCode", p.SkuCode)
      .Field("Barcode", p.Barcode)
      .Field("AllowFractionalSale", p.AllowFractionalSale)
      .Field("SiUnit", p.SiUnit)
      .Field("BoxQty", p.BoxQty)
      .Field("BoxUnit", p.BoxUnit)
      .Raw("ProductOptions", DescribeList("[]product.ProductOptionRequest", p.Options, [](const OptionParams& o) {
             return quelmar::Describe("product.ProductOptionRequest")
                 .Field("OptionId", o.OptionId)
                 .Field("OptionValueId", o.OptionValueId)
                 .Field("AddOnPrice", o.AddOnPrice)
                 .Field("Qty", o.Qty)
                 .Done();
           }));
}

}  // namespace

std::string Describe(const GetProductRequest& r) {
  return quelmar::Describe("product.GetProductRequest")
      .Field("ID", r.ID)
      .Field("Name", r.Name)
      .Field("Barcode", r.Barcode)
      .Field("Sku", r.Sku)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

std::string Describe(const CreateProductRequest& r) {
  // Needs a name because SaveFields takes a non-const reference, which a temporary cannot bind to.
  quelmar::Describe d("product.CreateProductRequest");
  return SaveFields(d, r.Params).Done();
}

std::string Describe(const UpdateProductRequest& r) {
  quelmar::Describe d("product.UpdateProductRequest");
  d.Field("ID", r.ID);
  return SaveFields(d, r.Params).Done();
}

Result<ProductResponse> GetProductEndpoint(const ProductReaderService& s, httpkit::RequestContext&,
                                           GetProductRequest& req) {
  // Copies only the FindProductParams part of the request. The page lies outside that part, so its
  // limit and offset are set separately below.
  FindProductParams params = req;
  params.Limit = req.Pagination.Limit;
  params.Offset = req.Pagination.Offset;
  // The valuation is computed only on demand; FindOn in the repository skips it when this is
  // false.
  params.WithValuation = true;
  return kListAnswers.Of(s.FindProduct(params), req);
}

Result<CreateProductResponse> CreateProductEndpoint(const ProductWriterService& s, httpkit::RequestContext&,
                                                    CreateProductRequest& req) {
  auto created = kCreateAnswers.Of(s.CreateProduct(req.Params), req);
  if (!created.ok()) return created.status();
  // Only the new id goes back to the client, not the saved record.
  return CreateProductResponse{created->ID};
}

Result<UpdateProductResponse> UpdateProductEndpoint(const ProductWriterService& s, httpkit::RequestContext&,
                                                    UpdateProductRequest& req) {
  auto updated = kUpdateAnswers.Of(s.UpdateProduct(req.ID, req.Params), req);
  if (!updated.ok()) return updated.status();
  return UpdateProductResponse{req.ID};
}

}  // namespace quelmar::product
