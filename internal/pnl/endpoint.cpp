/*
 * Turns the days and summary found by PnlService into the answers of the two profit-and-loss
 * routes. Both endpoints build their parameters with ParamsOf and call FindBy; one returns the
 * page as found, the other passes its rows through generatePnlCSV. On failure the request is
 * described as text and handed to the route's error pattern.
 */
#include "internal/pnl/endpoint.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/csv/csv.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::pnl {
namespace {

// The described request fills {request} in this pattern. The download pattern below has no such
// place, so its message carries the error alone.
const httpkit::ErrorAnswers kGetAnswers{"failed to fetch pnl for request {request}, {error}"};
const httpkit::ErrorAnswers kDownloadAnswers{"failed to fetch P&L data for download: {error}"};

// Adds the filter fields both requests share and returns the same builder, so each caller can
// chain its own fields after them. Names and order here show up in the error text of GET /pnl.
quelmar::Describe& DescribeFilter(quelmar::Describe& d, const PnlFilter& f) {
  return d.Field("ReportDateFrom", f.ReportDateFrom)
      .Field("ReportDateTo", f.ReportDateTo)
      .Field("OrderBy", f.OrderBy)
      .Field("OrderDirection", f.OrderDirection);
}

FindPnlParams ParamsOf(const PnlFilter& filter, int64_t limit, int64_t offset) {
  FindPnlParams params;
  // Assigns the PnlFilter part as a whole, so a field added to the filter reaches both routes
  // without a change here. Limit and Offset lie outside that part and are set separately.
  static_cast<PnlFilter&>(params) = filter;
  params.Limit = limit;
  params.Offset = offset;
  return params;
}

// Pads as well as rounds: 12.5 becomes 12.500 and 1234567 becomes 1234567.000, without grouping of
// thousands.
std::string Figure(double value) { return fmt::format("{:.3f}", value); }

}  // namespace

std::string Describe(const GetPnlRequest& r) {
  quelmar::Describe d("endpoint.GetPnlRequest");
  return DescribeFilter(d, r).Field("Limit", r.Limit).Field("Offset", r.Offset).Done();
}

std::string Describe(const DownloadPnlRequest& r) {
  quelmar::Describe d("endpoint.DownloadPnlRequest");
  return DescribeFilter(d, r).Field("Format", r.Format).Done();
}

Result<DailyPnlResponse> GetPnlEndpoint(const PnlService& pnlFetcher, httpkit::RequestContext&, GetPnlRequest& req) {
  auto found = pnlFetcher.FindBy(ParamsOf(req, req.Limit, req.Offset));
  if (!found.ok()) return kGetAnswers.Answer(found.status(), Describe(req));
  return found;
}

Result<DownloadPnlResponse> DownloadPnlEndpoint(const PnlService& pnlDownloader, httpkit::RequestContext&,
                                                DownloadPnlRequest& req) {
  // Limit and offset 0: every matching day; the summary is not shown.
  auto found = pnlDownloader.FindBy(ParamsOf(req, 0, 0));
  if (!found.ok()) return kDownloadAnswers.Answer(found.status(), Describe(req));
  auto file = generatePnlCSV(found->Page.Rows);
  if (!file.ok()) return Status::Server(fmt::format("failed to generate CSV: {}", file.status().message()));
  return DownloadPnlResponse{std::move(file).value()};
}

Result<std::string> generatePnlCSV(const std::vector<DailyPnlRow>& rows) {
  std::string out;
  // A first guess to spare regrowth: 10 rows reserve 1900 bytes. Longer content still fits, as the
  // string grows.
  out.reserve(300 + rows.size() * 160);
  csv::Writer writer(out);
  Status header = writer.Write({"Report Date", "Total Sales", "Total Discount", "Total Paid By Customer",
                                "Total Orders", "Total COGS", "Total Returns", "Total Return Qty",
                                "Total Return Orders", "Return COGS", "Total Expenses", "Net Sales", "Net COGS",
                                "Gross Profit", "Net Profit", "Gross Profit Margin %", "Net Profit Margin %"});
  if (!header.ok()) return header.Wrap("error writing CSV headers");
  for (const DailyPnlRow& r : rows) {
    // Values match the titles above by position only, so a column added or moved must change in
    // both lists. With no rows the file is just the header line.
    Status row = writer.Write({r.ReportDate, Figure(r.TotalSales), Figure(r.TotalDiscount),
                               Figure(r.TotalPaidByCustomer), std::to_string(r.TotalOrders), Figure(r.TotalCogs),
                               Figure(r.TotalReturns), Figure(r.TotalReturnQty), std::to_string(r.TotalReturnOrders),
                               Figure(r.ReturnCogs), Figure(r.TotalExpenses), Figure(r.NetSales), Figure(r.NetCogs),
                               Figure(r.GrossProfit), Figure(r.NetProfit), Figure(r.GrossProfitMarginPercent),
                               Figure(r.NetProfitMarginPercent)});
    if (!row.ok()) return row.Wrap("error writing CSV row");
  }
  // The writer must be flushed before out is returned, and a failure here fails the whole file.
  Status flushed = writer.Flush();
  if (!flushed.ok()) return flushed.Wrap("error flushing CSV writer");
  return out;
}

}  // namespace quelmar::pnl
