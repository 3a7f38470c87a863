// Request records of the profit-and-loss routes, their endpoints and the
// CSV file.
#pragma once

#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/pnl/service.h"

namespace quelmar::pnl {

// GET /pnl: the filter with the page as the query gives it.
struct GetPnlRequest : PnlFilter {
  int64_t Limit = 20;
  int64_t Offset = 0;
};

// GET /pnl/download: the filter and the asked format (every format gives
// the CSV file).
struct DownloadPnlRequest : PnlFilter {
  std::string Format = "csv";
};

// The file bytes of the download, written by encodeDownloadResponse.
struct DownloadPnlResponse {
  // Mutable so that the encoder, which sees the answer as const, hands the
  // bytes on instead of copying the file.
  mutable std::string Body;
};

std::string Describe(const GetPnlRequest& r);
std::string Describe(const DownloadPnlRequest& r);

// Failures are server errors: "failed to fetch pnl for request <request>, <error>".
Result<DailyPnlResponse> GetPnlEndpoint(const PnlService& pnlFetcher, httpkit::RequestContext&, GetPnlRequest& req);
// Every matching day, unpaged, as the CSV file. Failures are server errors:
// "failed to fetch P&L data for download: <error>", "failed to generate
// CSV: <error>".
Result<DownloadPnlResponse> DownloadPnlEndpoint(const PnlService& pnlDownloader, httpkit::RequestContext&,
                                                DownloadPnlRequest& req);

// The file: a header line of the seventeen titles, then one line per day
// in the given order, the counts as integers and every other figure with
// three decimals.
[[nodiscard]] Result<std::string> generatePnlCSV(const std::vector<DailyPnlRow>& rows);

}  // namespace quelmar::pnl
