// The rules a sales return is tested by, as pure functions of the request
// and of the order it returns goods of. Every refusal is an error of kind
// ErrClientFault whose text the client reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::order_return {

// One requested line.
struct SaveReturnItemsParams {
  int64_t ProductID = 0;
  double Qty = 0;
  double Price = 0;
  int64_t OptionID = 0;  // carried, never stored
  int64_t OptionValueId = 0;
};

// What a return reads of its order, inside the transaction that stores it.
struct ReturnableOrder {
  struct Line {
    int64_t ID = 0;
    int64_t ProductID = 0;
    std::string ProductName;
    double Qty = 0;
    double SoldUnitPrice = 0;  // ((unit price x qty) - item discount) / qty, to 2 decimals
  };
  struct ReturnedLine {
    int64_t ProductID = 0;
    double Qty = 0;
  };
  int64_t ID = 0;
  int64_t CustomerID = 0;
  double CustomerBalance = 0;  // the customer's ledger balance (0 without rows)
  std::vector<Line> Lines;              // in the order's line order
  std::vector<ReturnedLine> Returned;   // the lines of the order's earlier returns
};

// The bounds of a request: each line's quantity above 0 and price 0 or
// more, the deduction from 0 up to the items' value (sum of price x qty).
[[nodiscard]] Status CheckReturnBounds(const std::vector<SaveReturnItemsParams>& items, double deduction);

// The totals a return computes, each in the amount range (core/amount.h):
// every requested line's price x qty ("items.<i>.total"), then, over the
// lines merged by product as the return stores them, the quantity
// ("total_qty"), the items' value ("items_amount") and that value less the
// deduction ("total_amount"). The refusal is of kind kErrAmountOutOfRange.
[[nodiscard]] Status CheckReturnTotals(const std::vector<SaveReturnItemsParams>& items, double deduction);

// The lines merged by product, in the order each product first appears:
// quantities add up, and the price is the quantity-weighted mean, so the
// items' value stays what the lines were worth.
[[nodiscard]] std::vector<SaveReturnItemsParams> MergeReturnLines(const std::vector<SaveReturnItemsParams>& items);

// The request against its order: every product sold in it; for each product,
// what earlier returns took back plus what this request returns at most what
// the order sold of it on all its lines; no requested price above the sold
// unit price of an order line of its product.
[[nodiscard]] Status CheckAgainstOrder(const ReturnableOrder& order, const std::vector<SaveReturnItemsParams>& items);

// The "received" amount that lowers the customer's credit: the smaller of
// the outstanding balance and the requested reduction, each rounded to 3
// decimals; 0 books nothing.
[[nodiscard]] double CreditReduction(double outstanding_balance, double requested);

}  // namespace quelmar::order_return
