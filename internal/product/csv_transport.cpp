/*
 * Translates between HTTP and the product CSV records. An upload request is measured, split into
 * its form parts and checked for a CSV file, and leaves as an UploadedFile that refers to the body
 * without parsing a row. A download takes its list keys through the decoder and sends its finished
 * file through encodeDownloadResponse.
 */
#include "internal/product/csv_transport.h"

#include <cstdio>

#include <fmt/format.h>

#include "internal/httpkit/errors.h"
#include "internal/httpkit/multipart.h"
#include "internal/product/csv_format.h"
#include "internal/product/transport.h"

namespace quelmar::product {
namespace {

// Operators read these lines on the console when an upload misbehaves.
void PrintToConsole(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed at once, so that the line shows even when stdout is buffered.
  std::fflush(stdout);
}

}  // namespace

httpkit::ListQuery<DownloadProductRequest> DownloadProductRequestDecoder() {
  return WithProductListKeys(httpkit::ListQuery<DownloadProductRequest>())
      .Text("format", &DownloadProductRequest::Format);
}

Result<UploadProductRequest> UploadProductRequestDecoder(const httpkit::Request& request) {
  // Printed before the first check, so a refused upload leaves its headers on the console too.
  PrintToConsole(fmt::format("Content-Type: {}\nContent-Length: {}\n", request.Header("Content-Type"),
                             request.Header("Content-Length")));
  const uint64_t body_size = request.body_file ? request.body_file->size() : request.body.size();
  // Measured before the multipart parse, so an oversized body costs no parsing. A body of exactly
  // 256 MiB passes.
  if (body_size > kMaxUploadBodyBytes) {
    return httpkit::NewClientError("request body too large: the upload is limited to 256 MiB");
  }
  auto parts = httpkit::ParseMultipartRequest(request);
  if (!parts.ok()) {
    PrintToConsole(fmt::format("ParseMultipartForm error: {}\n", parts.status().message()));
    return httpkit::NewClientError("failed to parse multipart form");
  }
  const httpkit::FormPart* file = httpkit::FindFile(*parts, "file");
  if (file == nullptr) return httpkit::NewClientError("failed to get uploaded file");
  if (!isCSVFile(file->content_type, file->filename)) return httpkit::NewClientError("only CSV files are allowed");
  // The route spools its body to a temporary file: the part is a range of
  // it. A body held in memory (no spooling) is read in place.
  std::shared_ptr<UploadedFile> held = request.body_file
                                           ? UploadedFile::InFile(request.body_file, file->offset, file->size)
                                           : UploadedFile::InMemory(file->data);
  // With a body in memory the result is only a view, so the request must outlive it; a spooled
  // body is held by its shared pointer.
  return UploadProductRequest{std::move(held)};
}

Status encodeDownloadResponse(httpkit::Response& response, const DownloadProductResponse& answer) {
  response.status = 200;
  response.SetHeader("Content-Type", "text/csv");
  response.SetHeader("Content-Disposition", "attachment; filename=products_report.csv");
  response.body_file = answer.File;
  return Status::OK();
}

}  // namespace quelmar::product
