// The dashboard summary: the totals of expenses, sales, purchases and
// sales returns over a date range, and the shop account balance worked out
// from them. It owns no table: each total is read through the owning
// domain's reader, which the server hands over.
#pragma once

#include "internal/expense/repository.h"
#include "internal/httpkit/json_writer.h"
#include "internal/order/repository.h"
#include "internal/order_return/repository.h"
#include "internal/purchase/repository.h"

namespace quelmar::summary {

// The answer: {"expense", "shop_account_balance", "sales_summary",
// "purchase_summary", "return_summary", "customer_advance_summary"}.
struct Summary {
  double Expense = 0;  // the amount sum of the matching live expenses
  // Sales less the payments to suppliers, the expenses and the refunds;
  // not rounded.
  double ShopAccountBalance = 0;
  order::SaleSummary SalesSummary;
  purchase::PurchaseSummary PurchaseSummary;  // the purchases of every user
  order_return::ReturnSummary ReturnSummary;
  void ToJson(httpkit::JsonWriter& w) const;
};

}  // namespace quelmar::summary
