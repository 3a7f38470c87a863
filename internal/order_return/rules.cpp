/*
 * Tests a sales return before it is stored and computes the figures that storing it needs. The
 * bounds check must come first: merging divides by summed quantities, which are sure to be above 0
 * only once each line has passed it. Merging feeds both the totals check and the stored lines,
 * while the comparison with the order works on the lines as requested.
 */
#include "internal/order_return/rules.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "internal/core/amount.h"
#include "internal/core/round.h"
#include "internal/order_return/errors.h"

namespace quelmar::order_return {

namespace {

Status Refuse(std::string text) { return Status::Coded(ErrClientFault, 0, std::move(text)); }

// Quantities are stored as floating point: a product returned in parts
// (1.1 then 2.2 of 3.3 sold) must not fail on the last bit of a sum.
bool Exceeds(double returned, double allowed) { return returned - allowed > 1e-9 * std::max(1.0, std::fabs(allowed)); }

}  // namespace

Status CheckReturnBounds(const std::vector<SaveReturnItemsParams>& items, double deduction) {
  double items_amount = 0;
  for (const auto& item : items) {
    // Written as a negated test so that NaN, which fails the comparison, is refused as well; the
    // price and deduction tests do the same.
    if (!(item.Qty > 0)) {
      return Refuse(fmt::format("return qty {:.2f} of product id {} should be above 0", item.Qty, item.ProductID));
    }
    if (!(item.Price >= 0)) {
      return Refuse(fmt::format("return price {:.2f} of product id {} should not be negative", item.Price,
                                item.ProductID));
    }
    items_amount += item.Price * item.Qty;
  }
  if (!(deduction >= 0) || deduction > items_amount) {
    return Refuse(fmt::format("deduction amount {:.2f} should be between 0 and the items amount {:.2f}", deduction,
                              items_amount));
  }
  return Status::OK();
}

Status CheckReturnTotals(const std::vector<SaveReturnItemsParams>& items, double deduction) {
  for (size_t i = 0; i < items.size(); ++i) {
    // Checked before merging, so the index in the field name is that of the requested line.
    QUELMAR_RETURN_IF_ERROR(CheckAmount(fmt::format("items.{}.total", i), items[i].Price * items[i].Qty));
  }
  // Added up as the stored return adds them, so the stored figures are the ones checked.
  double total_qty = 0;
  double items_amount = 0;
  for (const auto& line : MergeReturnLines(items)) {
    total_qty += line.Qty;
    items_amount += line.Price * line.Qty;
  }
  QUELMAR_RETURN_IF_ERROR(CheckAmount("total_qty", total_qty));
  QUELMAR_RETURN_IF_ERROR(CheckAmount("items_amount", items_amount));
  return CheckAmount("total_amount", items_amount - deduction);
}

std::vector<SaveReturnItemsParams> MergeReturnLines(const std::vector<SaveReturnItemsParams>& items) {
  std::vector<SaveReturnItemsParams> merged;
  std::vector<double> value;  // price x qty of each merged line
  std::map<int64_t, size_t> at;
  for (const auto& item : items) {
    // try_emplace keeps an existing index, so a repeated product leads back to its first line,
    // whose option fields stay.
    auto [it, added] = at.try_emplace(item.ProductID, merged.size());
    if (added) {
      merged.push_back(item);
      value.push_back(item.Price * item.Qty);
      continue;
    }
    SaveReturnItemsParams& line = merged[it->second];
    line.Qty += item.Qty;
    // The worth is summed apart from the price: 2 at 10 and 3 at 5 are worth 35, which makes 5
    // units at 7.
    value[it->second] += item.Price * item.Qty;
    // Lines of one price keep it exactly.
    if (item.Price != line.Price) line.Price = value[it->second] / line.Qty;
  }
  return merged;
}

Status CheckAgainstOrder(const ReturnableOrder& order, const std::vector<SaveReturnItemsParams>& items) {
  auto sold_line = [&](int64_t product) {
    return std::find_if(order.Lines.begin(), order.Lines.end(),
                        [&](const ReturnableOrder::Line& l) { return l.ProductID == product; });
  };
  for (const auto& item : items) {
    if (sold_line(item.ProductID) == order.Lines.end()) {
      return Refuse(fmt::format("product id {} does not exist in order", item.ProductID));
    }
  }

  // Per product, in the order's line order: all its sold lines together
  // against everything returned of it.
  std::map<int64_t, double> sold, returned;
  // Holds the first order line of each product, so the refusal names the first offender in
  // order-line sequence, not in the id order of the map.
  std::vector<const ReturnableOrder::Line*> products;
  for (const auto& line : order.Lines) {
    if (sold.find(line.ProductID) == sold.end()) products.push_back(&line);
    sold[line.ProductID] += line.Qty;
  }
  for (const auto& r : order.Returned) returned[r.ProductID] += r.Qty;
  for (const auto& item : items) returned[item.ProductID] += item.Qty;
  for (const auto* first : products) {
    // With 2 and 3 sold on two lines, 4 returned earlier and 2 requested, 6 exceeds 5 and is
    // refused.
    double back = returned[first->ProductID];
    if (Exceeds(back, sold[first->ProductID])) {
      return Refuse(fmt::format("{} return qty {:.2f} exceeds allowed qty {:.2f}", first->ProductName, back,
                                sold[first->ProductID]));
    }
  }

  // Runs on the unmerged lines, since a mean could hide a price that is too high. A product sold
  // at 10 and at 8 can be returned at 8 at most.
  for (const auto& item : items) {
    for (const auto& line : order.Lines) {
      if (line.ProductID == item.ProductID && item.Price > line.SoldUnitPrice) {
        return Refuse(fmt::format("return price {:.2f} should not exceed original order item price {:.2f}",
                                  item.Price, line.SoldUnitPrice));
      }
    }
  }
  return Status::OK();
}

double CreditReduction(double outstanding_balance, double requested) {
  if (!(requested > 0)) return 0;
  // An outstanding 40 against a requested 100 gives 40; a balance that is negative or rounds to 0
  // gives 0, so the result is never negative.
  double amount = std::min(Round3(outstanding_balance), Round3(requested));
  return amount > 0 ? amount : 0;
}

}  // namespace quelmar::order_return
