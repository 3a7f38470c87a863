/*
 * Reads a page of daily figures, the count of matching days and their summary from whatever source
 * PnlDayFigures::ReadDays supplies. FindBy turns the filter into one condition, used by all three
 * queries, and runs them inside a single ReadDays callback, so they describe the same moment.
 * ScanRow and ScanFigures then move the columns into records by position, which makes the column
 * order in the SQL texts part of the contract.
 */
#include "internal/pnl/repository.h"

namespace quelmar::pnl {
namespace {

// The page's columns: the counts as they are, every other figure rounded
// under its own name, so that ORDER BY a figure sorts by what is shown.
constexpr char kRowColumns[] =
    "SELECT report_date, ROUND(total_sales, 3) AS total_sales, ROUND(total_discount, 3) AS total_discount, "
    "ROUND(total_paid_by_customer, 3) AS total_paid_by_customer, total_orders, ROUND(total_cogs, 3) AS total_cogs, "
    "ROUND(total_returns, 3) AS total_returns, ROUND(total_return_qty, 3) AS total_return_qty, total_return_orders, "
    "ROUND(return_cogs, 3) AS return_cogs, ROUND(total_expenses, 3) AS total_expenses, "
    "ROUND(net_sales, 3) AS net_sales, ROUND(net_cogs, 3) AS net_cogs, ROUND(gross_profit, 3) AS gross_profit, "
    "ROUND(net_profit, 3) AS net_profit, "
    "ROUND(gross_profit_margin_percent, 3) AS gross_profit_margin_percent, "
    "ROUND(net_profit_margin_percent, 3) AS net_profit_margin_percent FROM ";

// Sums of the unrounded figures, the margins as the mean of the days'.
constexpr char kSummaryColumns[] =
    "SELECT ROUND(COALESCE(SUM(total_sales), 0), 3), ROUND(COALESCE(SUM(total_discount), 0), 3), "
    "ROUND(COALESCE(SUM(total_paid_by_customer), 0), 3), COALESCE(SUM(total_orders), 0), "
    "ROUND(COALESCE(SUM(total_cogs), 0), 3), ROUND(COALESCE(SUM(total_returns), 0), 3), "
    "ROUND(COALESCE(SUM(total_return_qty), 0), 3), COALESCE(SUM(total_return_orders), 0), "
    "ROUND(COALESCE(SUM(return_cogs), 0), 3), ROUND(COALESCE(SUM(total_expenses), 0), 3), "
    "ROUND(COALESCE(SUM(net_sales), 0), 3), ROUND(COALESCE(SUM(net_cogs), 0), 3), "
    "ROUND(COALESCE(SUM(gross_profit), 0), 3), ROUND(COALESCE(SUM(net_profit), 0), 3), "
    "ROUND(COALESCE(AVG(gross_profit_margin_percent), 0), 3), ROUND(COALESCE(AVG(net_profit_margin_percent), 0), 3) "
    "FROM ";

// The figures from column `at` on, in the view's order.
void ScanFigures(const db::Row& row, int at, PnlFigures& f) {
  // Page rows have report_date in column 0 and pass 1 for at, while the summary has no date and
  // passes 0. The order count is thus column 4 of a page row and column 3 of the summary. A figure
  // added to the SQL must take the same place in both column lists and here.
  f.TotalSales = row.Double(at);
  f.TotalDiscount = row.Double(at + 1);
  f.TotalPaidByCustomer = row.Double(at + 2);
  f.TotalOrders = row.Int(at + 3);
  f.TotalCogs = row.Double(at + 4);
  f.TotalReturns = row.Double(at + 5);
  f.TotalReturnQty = row.Double(at + 6);
  f.TotalReturnOrders = row.Int(at + 7);
  f.ReturnCogs = row.Double(at + 8);
  f.TotalExpenses = row.Double(at + 9);
  f.NetSales = row.Double(at + 10);
  f.NetCogs = row.Double(at + 11);
  f.GrossProfit = row.Double(at + 12);
  f.NetProfit = row.Double(at + 13);
  f.GrossProfitMarginPercent = row.Double(at + 14);
  f.NetProfitMarginPercent = row.Double(at + 15);
}

DailyPnlRow ScanRow(const db::Row& row) {
  DailyPnlRow r;
  r.ReportDate = row.Text(0);
  ScanFigures(row, 1, r);
  return r;
}

db::Where WhereOf(const PnlFilter& filter) {
  db::Where where;
  // Both bounds are inclusive, so the same date in both selects that single day. An empty bound
  // adds no condition. Once either bound is set, a row whose report_date is NULL drops out, since
  // comparing NULL is not true in SQL.
  if (!filter.ReportDateFrom.empty()) where.Add("report_date >= ?", {filter.ReportDateFrom});
  if (!filter.ReportDateTo.empty()) where.Add("report_date <= ?", {filter.ReportDateTo});
  return where;
}

}  // namespace

// The names a request can sort by, each paired with a column of the page query. A new figure needs
// an entry here besides its place in the column lists. The table is built once, on first use.
const db::SortColumns& PnlSortColumns() {
  static const db::SortColumns columns{
      {"report_date", "report_date"},
      {"total_sales", "total_sales"},
      {"total_discount", "total_discount"},
      {"total_paid_by_customer", "total_paid_by_customer"},
      {"total_orders", "total_orders"},
      {"total_cogs", "total_cogs"},
      {"total_returns", "total_returns"},
      {"total_return_qty", "total_return_qty"},
      {"total_return_orders", "total_return_orders"},
      {"return_cogs", "return_cogs"},
      {"total_expenses", "total_expenses"},
      {"net_sales", "net_sales"},
      {"net_cogs", "net_cogs"},
      {"gross_profit", "gross_profit"},
      {"net_profit", "net_profit"},
      {"gross_profit_margin_percent", "gross_profit_margin_percent"},
      {"net_profit_margin_percent", "net_profit_margin_percent"},
  };
  return columns;
}

Result<PnlAnswer> PnlReader::FindBy(const PnlFilter& filter, int64_t limit, int64_t offset) const {
  const db::Where where = WhereOf(filter);
  // Only the exact text "asc" sorts upwards; an empty value or "ASC" gives the descending order.
  const bool ascending = filter.OrderDirection == "asc";
  // report_date is unique among the days, so it also breaks ties.
  const std::string order = PnlSortColumns().OrderBy(filter.OrderBy, ascending, "report_date",
                                                     ascending ? "report_date ASC" : "report_date DESC");
  PnlAnswer answer;
  bool rows_read = false;
  Status read = days_.ReadDays([&](db::Conn& c, std::string_view source) -> Status {
    // The source may be a table, the view or a subquery in parentheses, and each can stand after
    // FROM. Count, rows and summary share this text and its parameters; the sort order is added to
    // the rows alone.
    const std::string from = std::string(source) + where.Sql();
    const db::PageQuery q{.count = "SELECT COUNT(*) FROM " + from,
                          .rows = kRowColumns + from + order,
                          .params = where.params(),
                          .limit = limit,
                          .offset = offset,
                          .no_limit = db::NoLimit::kAtZeroOrLess};
    QUELMAR_RETURN_IF_ERROR(db::ReadPage(c, q, answer.Page.Rows, answer.Page.Total, ScanRow));
    // Set only after the page was read, so that the error below names the right step. A failure
    // inside ReadDays before this callback runs is therefore reported as one of the rows.
    rows_read = true;
    // Covers every matching day, not just the page. An aggregate without GROUP BY gives one row
    // even when no day matches, and COALESCE turns its NULLs into zeros. Sums are rounded after
    // adding: two days of 0.0004 each show as 0 in the page but as 0.001 here. Margins are not
    // weighted by sales, so days of 10 and 30 percent give 20.
    return c.Query(kSummaryColumns + from, where.params(), [&](const db::Row& row) {
      ScanFigures(row, 0, answer.Summary);
      return Status::OK();
    });
  });
  if (!read.ok()) return read.Wrap(rows_read ? "failed to fetch PNL summary" : "failed to fetch PNL rows");
  return answer;
}

}  // namespace quelmar::pnl
