// Decoders and the file encoder of the product CSV routes.
#pragma once

#include <cstddef>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/list_query.h"
#include "internal/product/csv_endpoint.h"

namespace quelmar::product {

// The largest upload request body the route accepts (400 above it).
inline constexpr size_t kMaxUploadBodyBytes = size_t(256) << 20;
// The body cap the listener must allow on POST /product/upload: the route's
// own cap and a margin, so that the route, not the listener, answers bodies
// just over it.
inline constexpr size_t kUploadListenerBodyBytes = kMaxUploadBodyBytes + (size_t(1) << 20);

// GET /product/download: the list's filter and sort keys and "format",
// without a JSON Schema and without paging; other keys are ignored.
[[nodiscard]] httpkit::ListQuery<DownloadProductRequest> DownloadProductRequestDecoder();

// POST /product/upload: the multipart form field "file", a CSV file by its
// part type or name. Answers 400 "failed to parse multipart form", "failed
// to get uploaded file", "only CSV files are allowed", or, for a body over
// kMaxUploadBodyBytes, "request body too large: the upload is limited to
// 256 MiB".
[[nodiscard]] Result<UploadProductRequest> UploadProductRequestDecoder(const httpkit::Request& request);

// 200 with the file as "products_report.csv".
[[nodiscard]] Status encodeDownloadResponse(httpkit::Response& response, const DownloadProductResponse& answer);

}  // namespace quelmar::product
