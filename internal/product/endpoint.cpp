#include "internal/product/endpoint.h"

#include <fmt/format.h>

#include "internal/core/describe.h"

namespace quelmar::product {

void CreateProductResponse::ToJson(httpkit::JsonWriter& w) const { w.BeginObject().Member("id", ID).EndObject(); }

void UpdateProductResponse::ToJson(httpkit::JsonWriter& w) const { w.BeginObject().Member("id", ID).EndObject(); }

namespace {

std::string DescribeOptions(const std::vector<ProductOptionRequest>& options) {
  std::string out = "[]product.ProductOptionRequest{";
  for (size_t i = 0; i < options.size(); ++i) {
    if (i > 0) out += ", ";
    out += Describe("product.ProductOptionRequest")
               .Field("OptionId", options[i].OptionId)
               .Field("OptionValueId", options[i].OptionValueId)
               .Field("AddOnPrice", options[i].AddOnPrice)
               .Field("Qty", options[i].Qty)
               .Done();
  }
  return out + "}";
}

template <typename R>
Describe& SaveFields(Describe& d, const R& r) {
  return d.Field("Name", r.Name)
      .Field("BasePrice", r.BasePrice)
      .Field("SkuCode", r.SkuCode)
      .Field("Barcode", r.Barcode)
      .Field("AllowFractionalSale", r.AllowFractionalSale)
      .Field("SiUnit", r.SiUnit)
      .Field("BoxQty", r.BoxQty)
      .Field("BoxUnit", r.BoxUnit)
      .Raw("ProductOptions", DescribeOptions(r.ProductOptions));
}

template <typename R>
SaveProductParams ToSaveParams(const R& r) {
  SaveProductParams p;
  p.Name = r.Name;
  p.BasePrice = r.BasePrice;
  p.SkuCode = r.SkuCode;
  p.Barcode = r.Barcode;
  p.AllowFractionalSale = r.AllowFractionalSale;
  p.SiUnit = r.SiUnit;
  p.BoxQty = r.BoxQty;
  p.BoxUnit = r.BoxUnit;
  for (const ProductOptionRequest& o : r.ProductOptions) {
    p.Options.push_back(OptionParams{o.OptionId, o.OptionValueId, o.AddOnPrice, 0});
  }
  return p;
}

}  // namespace

std::string DescribeRequest(const GetProductRequest& r) {
  return Describe("product.GetProductRequest")
      .Field("ID", r.ID)
      .Field("Name", r.Name)
      .Field("Barcode", r.Barcode)
      .Field("Sku", r.Sku)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", Describe("httpkit.Pagination")
                             .Field("PageNumber", r.Pagination.PageNumber)
                             .Field("Limit", r.Pagination.Limit)
                             .Field("Offset", r.Pagination.Offset)
                             .Done())
      .Done();
}

std::string DescribeRequest(const CreateProductRequest& r) {
  Describe d("product.CreateProductRequest");
  return SaveFields(d, r).Done();
}

std::string DescribeRequest(const UpdateProductRequest& r) {
  Describe d("product.UpdateProductRequest");
  d.Field("ID", r.ID);
  return SaveFields(d, r).Done();
}

Result<ProductResponse> GetProductEndpoint::operator()(httpkit::RequestContext&, GetProductRequest& request) const {
  FindProductParams params;
  params.ID = request.ID;
  params.Name = request.Name;
  params.Sku = request.Sku;
  params.Barcode = request.Barcode;
  params.Search = request.Search;
  params.OrderBy = request.OrderBy;
  params.OrderDirection = request.OrderDirection;
  params.Limit = request.Pagination.Limit;
  params.Offset = request.Pagination.Offset;
  params.WithValuation = true;
  auto found = service_->FindProduct(params);
  if (!found.ok()) {
    return Status::Server(
        fmt::format("failed to fetch data for request {}, {}", DescribeRequest(request), found.status().message()));
  }
  return std::move(found).value();
}

Result<CreateProductResponse> CreateProductEndpoint::operator()(httpkit::RequestContext&,
                                                                CreateProductRequest& request) const {
  auto created = service_->CreateProduct(ToSaveParams(request));
  if (!created.ok()) {
    const Status& error = created.status();
    if (error.Is(kErrProductAlreadyExist)) return Status::ClientList(409, {error.message()});
    return Status::Server(
        fmt::format("failed to create product with params {}, {}", DescribeRequest(request), error.message()));
  }
  return CreateProductResponse{created->ID};
}

Result<UpdateProductResponse> UpdateProductEndpoint::operator()(httpkit::RequestContext&,
                                                                UpdateProductRequest& request) const {
  auto updated = service_->UpdateProduct(request.ID, ToSaveParams(request));
  if (!updated.ok()) {
    const Status& error = updated.status();
    if (error.Is(kErrProductNotFound)) return Status::ClientList(400, {error.message()});
    return Status::Server(
        fmt::format("failed to Update Product with params {}, {}", DescribeRequest(request), error.message()));
  }
  return UpdateProductResponse{request.ID};
}

}  // namespace quelmar::product
