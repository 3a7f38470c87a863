// The sales-order reader as a return reads its order: on the return's own
// write transaction, with the order's lines, its customer's balance and its
// earlier returns, and the credit its customer's sales will still book.
#pragma once

#include "internal/database/database.h"
#include "internal/order/service.h"
#include "internal/order_return/service.h"

namespace quelmar::order_return {

class SalesOrderLookup final : public OrderReader {
 public:
  explicit SalesOrderLookup(db::Database& db) : reader_(db) {}

  Result<std::optional<ReturnableOrder>> FindOrder(db::Conn& tx, int64_t order_id) const override;
  Result<std::vector<double>> CreditYetToBook(db::Conn& tx, int64_t customer_id) const override;

 private:
  // The one order with its relations, or nullopt.
  Result<std::optional<order::SalesOrder>> Load(db::Conn& tx, int64_t order_id) const;

  const order::SalesOrderReaderService reader_;
};

}  // namespace quelmar::order_return
