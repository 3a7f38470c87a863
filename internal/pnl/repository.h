// Reads of the daily profit-and-loss view: a page of days and a summary of
// all matching days. The view holds unrounded figures; these reads round
// them in SQL, to 3 decimals with halves away from zero as the database
// rounds the decimal text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"
#include "internal/pnl/day_figures.h"

namespace quelmar::pnl {

// The figures of a day, or of a summary over days.
struct PnlFigures {
  double TotalSales = 0;
  double TotalDiscount = 0;
  double TotalPaidByCustomer = 0;
  int64_t TotalOrders = 0;
  double TotalCogs = 0;
  double TotalReturns = 0;
  double TotalReturnQty = 0;
  int64_t TotalReturnOrders = 0;
  double ReturnCogs = 0;
  double TotalExpenses = 0;
  double NetSales = 0;
  double NetCogs = 0;
  double GrossProfit = 0;
  double NetProfit = 0;
  double GrossProfitMarginPercent = 0;
  double NetProfitMarginPercent = 0;
};

struct DailyPnlRow : PnlFigures {
  std::string ReportDate;  // YYYY-MM-DD; empty when the view's day is NULL
};

using PnlSummary = PnlFigures;

// Empty texts mean no bound and the default order.
struct PnlFilter {
  std::string ReportDateFrom;  // report_date >= it, as text
  std::string ReportDateTo;    // report_date <= it, as text
  std::string OrderBy;         // a key of PnlSortColumns(); others: report_date
  std::string OrderDirection;  // exactly "asc" ascends; anything else descends
};

struct DailyPnlPage {
  std::vector<DailyPnlRow> Rows;
  int64_t Total = 0;  // every matching day
};

// The view's seventeen columns, the only keys a page is sorted by.
const db::SortColumns& PnlSortColumns();

// A page of days and the summary of every matching day, read together.
struct PnlAnswer {
  DailyPnlPage Page;
  PnlSummary Summary;
};

class PnlReader : public db::Repository<PnlReader> {
 public:
  explicit PnlReader(db::Database& db) : Repository(db), days_(db) {}
  // In one reading of the view's rows (see day_figures.h):
  //   - the page: the matching days in the asked order, figures rounded (a
  //     sort by a figure sorts by the rounded one); a limit or offset of 0
  //     or less means none. Error: "failed to fetch PNL rows: <cause>".
  //   - the summary: over every matching day, the sums of the unrounded
  //     figures and the mean of the margins, each rounded; zeros without a
  //     matching day. Error: "failed to fetch PNL summary: <cause>".
  [[nodiscard]] Result<PnlAnswer> FindBy(const PnlFilter& filter, int64_t limit, int64_t offset) const;

 private:
  PnlDayFigures days_;
};

}  // namespace quelmar::pnl
