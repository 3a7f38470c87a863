// Request decoders of the profit-and-loss routes and the file answer of the
// download. Neither uses a JSON Schema and neither refuses a request: a
// value that cannot be used falls back to its default.
#pragma once

#include "internal/httpkit/http.h"
#include "internal/pnl/endpoint.h"

namespace quelmar::pnl {

// GET /pnl: "filter[date_from]", "filter[date_to]", "sort[order_by]",
// "sort[direction]", "page[limit]" (20 when absent or no integer; 0 or
// below: every day) and "page[number]" (the first page when absent, no
// integer or below 2; otherwise the offset is (page - 1) x limit).
class GetPnlRequestDecoder {
 public:
  [[nodiscard]] Result<GetPnlRequest> operator()(const httpkit::Request& request) const;
};

// GET /pnl/download: "report_date_from", "report_date_to", "order_by",
// "order_direction" (default "desc") and "format" (default "csv").
class DownloadPnlRequestDecoder {
 public:
  [[nodiscard]] Result<DownloadPnlRequest> operator()(const httpkit::Request& request) const;
};

// The file answer: "text/csv", "attachment; filename=pnl_report.csv", 200.
Status encodeDownloadResponse(httpkit::Response& response, const DownloadPnlResponse& answer);

}  // namespace quelmar::pnl
