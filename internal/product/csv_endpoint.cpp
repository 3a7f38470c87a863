#include "internal/product/csv_endpoint.h"

#include <fstream>

#include <fmt/format.h>

#include "internal/core/amount.h"
#include "internal/httpkit/error_answers.h"
#include "internal/product/csv_format.h"

namespace quelmar::product {

void UploadProductResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("created", Created).Member("updated", Updated).Member("errors", Errors).EndObject();
}

namespace {

const httpkit::ErrorAnswers kDownloadAnswers{"failed to fetch product data for download: {error}"};
const httpkit::ErrorAnswers kFileAnswers{"failed to generate CSV: {error}"};
// A number out of range is the client's to mend; any other fault of the
// file stays a server error.
const httpkit::ErrorAnswers kUploadAnswers{"failed to parse CSV file: {error}", {{kErrAmountOutOfRange, 400}}};

}  // namespace

Result<DownloadProductResponse> DownloadProductEndpoint(const ProductReaderService& s, httpkit::RequestContext&,
                                                        DownloadProductRequest& req) {
  // Limit and offset 0: every match.
  auto found = s.FindProduct(req);
  if (!found.ok()) return kDownloadAnswers.Answer(found.status());
  auto file = generateProductCSV(found->Products);
  if (!file.ok()) return kFileAnswers.Answer(file.status());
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

Result<UploadProductResponse> UploadProductEndpoint(const ProductWriterService& s, httpkit::RequestContext&,
                                                    UploadProductRequest& req) {
  auto rows = ParseUploadedFile(*req.File);
  if (!rows.ok()) return kUploadAnswers.Answer(rows.status());

  UploadProductResponse answer;
  for (size_t i = 0; i < rows->size(); ++i) {
    const csvProductData& row = (*rows)[i];
    SaveProductParams params = convertCSVToServiceParams(row);
    if (row.ID <= 0) {
      auto created = s.CreateProduct(params);
      if (created.ok()) {
        ++answer.Created;
      } else {
        answer.Errors.push_back(fmt::format("Row {} (Create): {}", i + 2, created.status().message()));
      }
    } else {
      auto updated = s.UpdateProduct(row.ID, params);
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
