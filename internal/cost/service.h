// Cost snapshots: the cost price of each sold or returned line as it stood
// when the goods left or came back, for the reports that value them later.
//
// A product's current cost is the unit cost of its latest purchase (by the
// purchase's date, then its id) among the purchases not deleted; 0 only when
// the product has no such purchase. A query that fails is an error, never a
// cost of 0, so the task that stamps the lines fails and is retried.
#pragma once

#include <cstdint>
#include <functional>

#include "internal/core/status.h"
#include "internal/database/database.h"

namespace quelmar::cost {

// Stateless; shared by every worker. The database must outlive it.
class CostStorageService {
 public:
  explicit CostStorageService(db::Database& db) : db_(db) {}

  // Stamps every line of the order with its product's current cost, on the
  // caller's write transaction `tx` (a retry stamps them all again).
  [[nodiscard]] static Status StampSale(db::Conn& tx, int64_t order_id);
  // The same for the lines of a sales return.
  [[nodiscard]] static Status StampReturn(db::Conn& tx, int64_t return_id);
  // Stamps every sold line and then every returned line that has no cost yet.
  [[nodiscard]] Status BackfillCostPrices() const;

  db::Database& database() const { return db_; }

  // The product's current cost price.
  [[nodiscard]] Result<double> getCurrentCostPrice(int64_t product_id) const;

 private:
  db::Database& db_;
};

}  // namespace quelmar::cost
