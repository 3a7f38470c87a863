#include "internal/product/csv_endpoint.h"

#include <fstream>

#include <fmt/format.h>

#include "internal/product/csv_format.h"

namespace quelmar::product {

void UploadProductResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("created", Created).Member("updated", Updated).Member("errors", Errors).EndObject();
}

Result<DownloadProductResponse> DownloadProductEndpoint::operator()(httpkit::RequestContext&,
                                                                    DownloadProductRequest& request) const {
  FindProductParams params;
  params.ID = request.ID;
  params.Name = request.Name;
  params.Sku = request.Sku;
  params.Barcode = request.Barcode;
  params.Search = request.Search;
  params.OrderBy = request.OrderBy;
  params.OrderDirection = request.OrderDirection;
  // Limit and offset 0: every match.
  auto found = service_->FindProduct(params);
  if (!found.ok()) {
    return Status::Server(fmt::format("failed to fetch product data for download: {}", found.status().message()));
  }
  auto file = generateProductCSV(found->Products);
  if (!file.ok()) return Status::Server(fmt::format("failed to generate CSV: {}", file.status().message()));
  return DownloadProductResponse{std::move(*file)};
}

namespace {

Result<std::vector<csvProductData>> ParseUploadedFile(const UploadedFile& file) {
  if (!file.on_disk()) return parseProductCSV(file.memory());
  std::ifstream in(file.path(), std::ios::binary);
  if (!in) return Status::Error(fmt::format("cannot open {}", file.path().string()));
  return parseProductCSV(in);
}

}  // namespace

Result<UploadProductResponse> UploadProductEndpoint::operator()(httpkit::RequestContext&,
                                                                UploadProductRequest& request) const {
  auto rows = ParseUploadedFile(*request.File);
  if (!rows.ok()) return Status::Server(fmt::format("failed to parse CSV file: {}", rows.status().message()));

  UploadProductResponse answer;
  for (size_t i = 0; i < rows->size(); ++i) {
    const csvProductData& row = (*rows)[i];
    SaveProductParams params = convertCSVToServiceParams(row);
    if (row.ID <= 0) {
      auto created = service_->CreateProduct(params);
      if (created.ok()) {
        ++answer.Created;
      } else {
        answer.Errors.push_back(fmt::format("Row {} (Create): {}", i + 2, created.status().message()));
      }
    } else {
      auto updated = service_->UpdateProduct(row.ID, params);
      if (updated.ok()) {
        ++answer.Updated;
      } else {
        answer.Errors.push_back(fmt::format("Row {} (Update): {}", i + 2, updated.status().message()));
      }
    }
  }
  return answer;
}

}  // namespace quelmar::product
