// The CSV download and upload of the catalogue: request records, answers
// and endpoints.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/platform/temp_file.h"
#include "internal/product/csv_upload_file.h"
#include "internal/product/endpoint.h"
#include "internal/product/service.h"

namespace quelmar::product {

// GET /product/download: the list's filter and sort keys, every match.
struct DownloadProductRequest : FindProductParams {
  std::string Format = "csv";  // it changes nothing
};

// The file, written by encodeDownloadResponse.
struct DownloadProductResponse {
  std::shared_ptr<const platform::TempFile> File;
};

// Products read and written to the download's file at a time.
inline constexpr size_t kDownloadPageRows = 1000;

struct UploadProductRequest {
  std::shared_ptr<UploadedFile> File;
};

// 200 {"created": N, "updated": N, "errors": [...]} ("errors" is [] when
// every row went through).
struct UploadProductResponse {
  int64_t Created = 0;
  int64_t Updated = 0;
  std::vector<std::string> Errors;
  void ToJson(httpkit::JsonWriter& w) const;
};

// GET /product/download: every matching product, unpaged, as the CSV file
// (in a temporary file, sent as the client reads it).
// Failures are server errors ("failed to fetch product data for download:
// ...", "failed to generate CSV: ...").
Result<DownloadProductResponse> DownloadProductEndpoint(const ProductReaderService& s, httpkit::RequestContext&,
                                                        DownloadProductRequest& req);

// POST /product/upload. The whole file is parsed before anything is
// written, so a file with a fault anywhere writes nothing (a server error
// "failed to parse CSV file: ...", but a number out of the amount range,
// which answers 400 with its refusal). Then each row, in file order, creates
// (ID empty or 0 or less) or updates (ID above 0) one product; a row the
// service refuses is reported in `errors` as "Row <n> (Create|Update):
// <cause>", n counting the header as row 1, and the other rows go on.
Result<UploadProductResponse> UploadProductEndpoint(const ProductWriterService& s, httpkit::RequestContext&,
                                                    UploadProductRequest& req);

}  // namespace quelmar::product
