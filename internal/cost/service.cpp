/*
 * Looks up a product's current purchase cost and copies it onto sales and return lines. One SQL
 * expression built by CostOf serves the single lookup and the updates, so they all follow the same
 * rule for which purchase counts. Reads and writes go through the repository's Read and Write, and
 * the first failing statement ends the work with its error.
 */
#include "internal/cost/service.h"

#include <fmt/format.h>

#include <string>

namespace quelmar::cost {

namespace {

// The current cost of the product named by `product` (a column or "?"). When
// one purchase holds several lines of the product, the last line counts.
std::string CostOf(std::string_view product) {
  // The argument is pasted into the SQL as it is, so it must be a fixed column name or "?", never
  // a value from outside. With a column of the table being updated, the subquery is evaluated for
  // each line with that line's own product.
  return fmt::format(
      "COALESCE((SELECT purchase_items.unit_cost_price FROM purchase_items"
      " LEFT JOIN purchases ON purchase_items.purchase_id = purchases.id"
      " WHERE purchase_items.product_id = {} AND purchases.deleted_at IS NULL"
      " ORDER BY purchases.date DESC, purchases.id DESC, purchase_items.id DESC LIMIT 1), 0)",
      product);
}

}  // namespace

Result<double> CostStorageService::getCurrentCostPrice(int64_t product_id) const {
  double cost = 0;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    // The outer SELECT has no FROM, so it gives exactly one row, even for a product without
    // purchases; COALESCE then supplies the 0.
    return c.Query("SELECT " + CostOf("?"), {product_id}, [&](const db::Row& row) {
      cost = row.Double(0);
      return Status::OK();
    });
  }));
  return cost;
}

Status CostStorageService::StoreCostPriceAtSale(int64_t order_id, const std::function<Status(db::Conn&)>& also) const {
  // `also` gets the same connection as the update, and its error becomes the result of the write.
  // An order without lines updates nothing and still runs `also`.
  return Write([&](db::Conn& tx) -> Status {
    auto stamped = tx.Exec("UPDATE sales_order_items SET cost_price_at_sale = " +
                               CostOf("sales_order_items.product_id") + " WHERE order_id = ?",
                           {order_id});
    if (!stamped.ok()) return stamped.status().Wrap(fmt::format("failed to store cost price for order {}", order_id));
    return also ? also(tx) : Status::OK();
  });
}

Status CostStorageService::StoreCostPriceAtReturn(int64_t return_id,
                                                  const std::function<Status(db::Conn&)>& also) const {
  return Write([&](db::Conn& tx) -> Status {
    auto stamped = tx.Exec("UPDATE sales_return_items SET cost_price_at_return = " +
                               CostOf("sales_return_items.product_id") + " WHERE return_id = ?",
                           {return_id});
    // Returning here skips `also`, so the follow-up work does not run when the stamps have failed.
    if (!stamped.ok()) {
      return stamped.status().Wrap(fmt::format("failed to store cost price for return {}", return_id));
    }
    return also ? also(tx) : Status::OK();
  });
}

Status CostStorageService::BackfillCostPrices() const {
  return Write([&](db::Conn& tx) -> Status {
    // The NULL condition leaves lines that already have a cost untouched, so the method can be run
    // again. Lines filled here get the cost current at the time of the run, not the one at the
    // time of the sale.
    auto sold = tx.Exec("UPDATE sales_order_items SET cost_price_at_sale = " + CostOf("sales_order_items.product_id") +
                        " WHERE cost_price_at_sale IS NULL");
    if (!sold.ok()) return sold.status().Wrap("failed to backfill cost price for sales items");
    auto returned = tx.Exec("UPDATE sales_return_items SET cost_price_at_return = " +
                            CostOf("sales_return_items.product_id") + " WHERE cost_price_at_return IS NULL");
    if (!returned.ok()) return returned.status().Wrap("failed to backfill cost price for return items");
    return Status::OK();
  });
}

}  // namespace quelmar::cost
