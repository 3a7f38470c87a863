/*
 * Turns the query texts of the two routes into request records, and a finished download into an
 * HTTP response. Both decoders collect the query values once and pick them out through Value,
 * after which an absent key and an empty one look the same. Dates and sort texts pass through as
 * given; only the limit and page number are parsed here.
 */
#include "internal/pnl/transport.h"

#include <cstdint>

#include "internal/core/text.h"
#include "internal/httpkit/list_query.h"

namespace quelmar::pnl {
namespace {

// The first value of `key`; empty when absent.
std::string Value(const httpkit::QueryTexts& texts, const std::string& key) {
  auto it = texts.find(key);
  return it == texts.end() ? std::string() : it->second;
}

}  // namespace

Result<GetPnlRequest> GetPnlRequestDecoder::operator()(const httpkit::Request& request) const {
  const httpkit::QueryTexts texts = httpkit::FirstQueryValues(request);
  GetPnlRequest out;
  out.ReportDateFrom = Value(texts, "filter[date_from]");
  out.ReportDateTo = Value(texts, "filter[date_to]");
  out.OrderBy = Value(texts, "sort[order_by]");
  out.OrderDirection = Value(texts, "sort[direction]");
  if (std::optional<int64_t> limit = ParseInt64(Value(texts, "page[limit]"))) out.Limit = *limit;
  std::optional<int64_t> page = ParseInt64(Value(texts, "page[number]"));
  // The limit has to be settled first because the offset is built from it: page 3 with limit 20
  // skips (3 - 1) x 20 = 40 days. Without a positive limit there are no pages to skip, so the page
  // number is ignored.
  if (page && *page >= 2 && out.Limit > 0) {
    // A page beyond any day skips them all, however large its number.
    if (__builtin_mul_overflow(*page - 1, out.Limit, &out.Offset)) out.Offset = INT64_MAX;
  }
  return out;
}

Result<DownloadPnlRequest> DownloadPnlRequestDecoder::operator()(const httpkit::Request& request) const {
  const httpkit::QueryTexts texts = httpkit::FirstQueryValues(request);
  DownloadPnlRequest out;
  out.ReportDateFrom = Value(texts, "report_date_from");
  out.ReportDateTo = Value(texts, "report_date_to");
  out.OrderBy = Value(texts, "order_by");
  out.OrderDirection = Value(texts, "order_direction");
  // These defaults also replace a parameter that was sent with no text.
  if (out.OrderBy.empty()) out.OrderBy = "report_date";
  if (out.OrderDirection.empty()) out.OrderDirection = "desc";
  // Any text that is not empty is kept unchanged, and it affects neither the content type nor the
  // file name set below.
  std::string format = Value(texts, "format");
  if (!format.empty()) out.Format = format;
  return out;
}

Status encodeDownloadResponse(httpkit::Response& response, const DownloadPnlResponse& answer) {
  response.status = 200;
  response.SetHeader("Content-Type", "text/csv");
  response.SetHeader("Content-Disposition", "attachment; filename=pnl_report.csv");
  response.body = std::move(answer.Body);
  return Status::OK();
}

}  // namespace quelmar::pnl
