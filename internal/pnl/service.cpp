/*
 * Serves the report from a cache of earlier answers and writes it as JSON. FindBy turns the filter
 * and page into a key, hands the cache a callback that runs the reader, and moves the resulting
 * page and summary into the response type, which knows how to write itself. Rows and summary go
 * through the same WriteFigures, so their names and order cannot drift apart.
 */
#include "internal/pnl/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"

namespace quelmar::pnl {
namespace {

// Adds members to an object the caller has already opened and must close, which lets a row put its
// date ahead of the figures.
void WriteFigures(httpkit::JsonWriter& w, const PnlFigures& f) {
  w.Member("total_sales", f.TotalSales)
      .Member("total_discount", f.TotalDiscount)
      .Member("total_paid_by_customer", f.TotalPaidByCustomer)
      .Member("total_orders", f.TotalOrders)
      .Member("total_cogs", f.TotalCogs)
      .Member("total_returns", f.TotalReturns)
      .Member("total_return_qty", f.TotalReturnQty)
      .Member("total_return_orders", f.TotalReturnOrders)
      .Member("return_cogs", f.ReturnCogs)
      .Member("total_expenses", f.TotalExpenses)
      .Member("net_sales", f.NetSales)
      .Member("net_cogs", f.NetCogs)
      .Member("gross_profit", f.GrossProfit)
      .Member("net_profit", f.NetProfit)
      .Member("gross_profit_margin_percent", f.GrossProfitMarginPercent)
      .Member("net_profit_margin_percent", f.NetProfitMarginPercent);
}

// Keeps only a reference, so the row must outlive it.
struct RowAnswer {
  const DailyPnlRow& row;
  void ToJson(httpkit::JsonWriter& w) const {
    w.BeginObject().Member("report_date", row.ReportDate);
    WriteFigures(w, row);
    w.EndObject();
  }
};

}  // namespace

void DailyPnlResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("rows", httpkit::NullWhenEmptyAs<RowAnswer>(Page.Rows));
  w.Key("meta").BeginObject();
  w.Key("summary").BeginObject();
  WriteFigures(w, Summary);
  w.EndObject();
  w.Member("total", Page.Total).EndObject();
  w.EndObject();
}

std::string Describe(const FindPnlParams& p) {
  return quelmar::Describe::Plain()
      .Field("ReportDateFrom", p.ReportDateFrom)
      .Field("ReportDateTo", p.ReportDateTo)
      .Field("OrderBy", p.OrderBy)
      .Field("OrderDirection", p.OrderDirection)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Done();
}

// A date_from of "2024-01-01" with the other texts empty, limit 20 and offset 0 gives the key
// "10:2024-01-010:0:0:20 0". The space keeps limit 1 with offset 20 apart from limit 12 with
// offset 0.
Result<DailyPnlResponse> PnlService::FindBy(const FindPnlParams& params) const {
  // Each text with its length, so that no two requests share a key.
  const std::string key =
      fmt::format("{}:{}{}:{}{}:{}{}:{}{} {}", params.ReportDateFrom.size(), params.ReportDateFrom,
                  params.ReportDateTo.size(), params.ReportDateTo, params.OrderBy.size(), params.OrderBy,
                  params.OrderDirection.size(), params.OrderDirection, params.Limit, params.Offset);
  auto answer =
      cache_->Get(key, [&]() -> Result<PnlAnswer> { return reader_.FindBy(params, params.Limit, params.Offset); });
  if (!answer.ok()) return answer.status();
  DailyPnlResponse response;
  // The response adds no fields of its own, so assigning its base part fills it completely.
  static_cast<PnlAnswer&>(response) = std::move(answer).value();
  return response;
}

}  // namespace quelmar::pnl
