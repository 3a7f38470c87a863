#include "internal/summary/endpoint.h"

#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::summary {
namespace {

const httpkit::ErrorAnswers kExpenseAnswers{"failed to fetch expense for request {request}, {error}"};
const httpkit::ErrorAnswers kSalesAnswers{"failed to fetch sales summary for request {request}, {error}"};
const httpkit::ErrorAnswers kPurchaseAnswers{"failed to fetch purchase summary for request {request}, {error}"};
const httpkit::ErrorAnswers kReturnAnswers{"failed to fetch sales return summary for request {request}, {error}"};

// The request's user and range as the filter of a total that names them as
// the request does (the sales, purchase and return totals).
template <typename Filter>
Filter ScopeOf(const GetSummaryRequest& req) {
  Filter filter;
  filter.UserID = req.UserID;
  filter.DateFrom = req.DateFrom;
  filter.DateTo = req.DateTo;
  return filter;
}

}  // namespace

std::string Describe(const GetSummaryRequest& r) {
  return quelmar::Describe::Plain()
      .Field("DateFrom", r.DateFrom)
      .Field("DateTo", r.DateTo)
      .Field("UserID", r.UserID)
      .Done();
}

Result<Summary> GetSummaryEndpoint(const Fetchers& fetchers, httpkit::RequestContext&, GetSummaryRequest& req) {
  Summary out;
  // Which fetch a failure belongs to; a transaction that cannot begin fails
  // the first.
  const httpkit::ErrorAnswers* failing = &kExpenseAnswers;
  Status read = fetchers.db.WithTransaction(db::TxMode::kRead, [&](db::Conn& tx) -> Status {
    expense::ExpenseFilter expense_filter;
    expense_filter.UserId = req.UserID;
    expense_filter.DateFrom = req.DateFrom;
    expense_filter.DateTo = req.DateTo;
    // One row is read; only the sum of every match is used.
    auto expenses = fetchers.expenses.WithTx(tx).FindBy(expense_filter, 1, 0);
    if (!expenses.ok()) return expenses.status();
    out.Expense = expenses->TotalAmount;

    failing = &kSalesAnswers;
    auto sales = fetchers.sales.WithTx(tx).FindTotalBy(ScopeOf<order::SalesOrderFilter>(req));
    if (!sales.ok()) return sales.status();
    out.SalesSummary = std::move(sales).value();

    // The purchase totals read only the dates: the purchases of every user.
    failing = &kPurchaseAnswers;
    auto purchases = fetchers.purchases.WithTx(tx).FindTotalBy(ScopeOf<purchase::PurchaseOrderFilter>(req));
    if (!purchases.ok()) return purchases.status();
    out.PurchaseSummary = std::move(purchases).value();

    failing = &kReturnAnswers;
    auto returns = fetchers.returns.WithTx(tx).FindTotalBy(ScopeOf<order_return::SalesReturnFilter>(req));
    if (!returns.ok()) return returns.status();
    out.ReturnSummary = *returns;
    return Status::OK();
  });
  if (!read.ok()) return failing->Answer(read, Describe(req));

  out.ShopAccountBalance = out.SalesSummary.TotalSales - out.PurchaseSummary.TotalPaidToSuppliers - out.Expense -
                           out.ReturnSummary.TotalAmount;
  return out;
}

}  // namespace quelmar::summary
