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
#include "internal/database/repository.h"

namespace quelmar::cost {

// Stateless; shared by every worker. The database must outlive it. A
// repository of the kit: on its own it reads on a pooled connection and
// writes in a transaction of its own; bound to a caller's transaction with
// WithTx (a purchase that needs the current cost of its products), it reads
// on that transaction and writes in a savepoint of it.
class CostStorageService : public db::Repository<CostStorageService> {
 public:
  using Repository::Repository;

  // Stamps every line of the order with its product's current cost, all
  // lines in one write (a retry stamps them all again). `also`, when given,
  // runs in that write after the stamps.
  [[nodiscard]] Status StoreCostPriceAtSale(int64_t order_id, const std::function<Status(db::Conn&)>& also = {}) const;
  // The same for the lines of a sales return.
  [[nodiscard]] Status StoreCostPriceAtReturn(int64_t return_id,
                                              const std::function<Status(db::Conn&)>& also = {}) const;
  // Stamps every sold line and then every returned line that has no cost yet.
  [[nodiscard]] Status BackfillCostPrices() const;

  // The product's current cost price.
  [[nodiscard]] Result<double> getCurrentCostPrice(int64_t product_id) const;
};

}  // namespace quelmar::cost
