#include "internal/product/csv_endpoint.h"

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
  // The file is written to a temporary file a page of products at a time
  // and sent from there as the client reads it: neither the catalogue nor
  // the file is ever in memory whole, and no database connection waits for
  // the client.
  auto file = platform::TempFile::Create();
  if (!file.ok()) return kFileAnswers.Answer(file.status());
  std::string text;
  csv::Writer writer(text);
  Status st = writer.Write(ProductCSVHeader());
  if (!st.ok()) return kFileAnswers.Answer(st.Wrap("error writing CSV headers"));
  Status written;  // a failure of the file, told apart from one of the query
  Status found = s.ForEachProduct(req, kDownloadPageRows, [&](const std::vector<ProductAnswer>& products) {
    written = writeProductCSVRows(writer, products);
    if (written.ok()) written = (*file)->Append(text);
    text.clear();
    return written;
  });
  if (!written.ok()) return kFileAnswers.Answer(written);
  if (!found.ok()) return kDownloadAnswers.Answer(found);
  if (!text.empty()) {
    st = (*file)->Append(text);
    if (!st.ok()) return kFileAnswers.Answer(st);
  }
  return DownloadProductResponse{std::move(*file)};
}

Result<UploadProductResponse> UploadProductEndpoint(const ProductWriterService& s, httpkit::RequestContext&,
                                                    UploadProductRequest& req) {
  const UploadedFile& file = *req.File;
  // The whole file is read once before anything is written, a row at a
  // time, so that a fault anywhere writes nothing; then once more to write.
  Status valid = file.Read([](csv::Reader& reader) {
    return forEachProductRow(reader, [](const csvProductData&, size_t) { return Status::OK(); });
  });
  if (!valid.ok()) return kUploadAnswers.Answer(valid);

  UploadProductResponse answer;
  Status read = file.Read([&](csv::Reader& reader) {
    return forEachProductRow(reader, [&](const csvProductData& row, size_t row_number) {
      SaveProductParams params = convertCSVToServiceParams(row);
      if (row.ID <= 0) {
        auto created = s.CreateProduct(params);
        if (created.ok()) {
          ++answer.Created;
        } else {
          answer.Errors.push_back(fmt::format("Row {} (Create): {}", row_number, created.status().message()));
        }
      } else {
        auto updated = s.UpdateProduct(row.ID, params);
        if (updated.ok()) {
          ++answer.Updated;
        } else {
          answer.Errors.push_back(fmt::format("Row {} (Update): {}", row_number, updated.status().message()));
        }
      }
      return Status::OK();
    });
  });
  if (!read.ok()) return kUploadAnswers.Answer(read);
  return answer;
}

}  // namespace quelmar::product
