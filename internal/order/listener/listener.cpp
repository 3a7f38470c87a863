#include "internal/order/listener/listener.h"

#include <fmt/format.h>

#include "internal/core/round.h"
#include "internal/httpkit/json_body.h"

namespace quelmar::order::listener {

namespace {

struct orderPayload {
  int64_t OrderId = 0;
};

struct costStoragePayload {
  int64_t OrderID = 0;
  int64_t ReturnID = 0;
  std::string Type;
};

}  // namespace

double CreditAtSale(const SalesOrder& order) {
  double paid = 0;
  for (const auto& payment : order.SalesOrderPayment) {
    if (payment.UserID != 0) paid += payment.Amount;
  }
  const double unpaid = order.OrderTotal - paid;
  return Round3(unpaid) > kCreditThreshold ? unpaid : 0.0;
}

namespace {

// The customer's orders whose task is waiting or running and has booked
// nothing yet. Only this task writes credit entries, one per order.
constexpr char kWaitingForCredit[] =
    " FROM tasks JOIN sales_orders ON sales_orders.id = tasks.reference_id"
    " WHERE tasks.status IN ('pending', 'processing') AND tasks.deleted_at IS NULL"
    " AND tasks.task_type = ? AND tasks.reference_type = ?"
    " AND sales_orders.customer_id = ?"
    " AND NOT EXISTS (SELECT 1 FROM customer_accounts WHERE customer_accounts.order_id = sales_orders.id"
    " AND customer_accounts.type = ?)";

db::Params WaitingForCreditParams(int64_t customer_id) {
  return {kCustomerAccountTaskType, kSaleOrderReference, customer_id, customer::accounts::kCredit};
}

}  // namespace

Result<double> CreditYetToBookAtMost(db::Conn& tx, int64_t customer_id) {
  double total = 0;
  QUELMAR_RETURN_IF_ERROR(tx.Query(std::string("SELECT COALESCE(SUM(MAX(sales_orders.order_total, 0)), 0)") +
                                       kWaitingForCredit,
                                   WaitingForCreditParams(customer_id), [&](const db::Row& row) {
                                     total = row.Double(0);
                                     return Status::OK();
                                   }));
  return total;
}

Result<std::vector<double>> CreditYetToBook(db::Conn& tx, const SalesOrderReaderService& reader,
                                            int64_t customer_id) {
  std::vector<int64_t> waiting;
  QUELMAR_RETURN_IF_ERROR(tx.Query(
      std::string("SELECT sales_orders.id") + kWaitingForCredit, WaitingForCreditParams(customer_id),
      [&](const db::Row& row) {
        waiting.push_back(row.Int(0));
        return Status::OK();
      }));
  std::vector<double> credits;
  for (int64_t id : waiting) {
    FindSalesOrderParams find;
    find.ID = id;
    find.Limit = 1;
    auto found = reader.WithTx(tx).FindSalesOrders(find);
    if (!found.ok()) return found.status();
    credits.push_back(found->Page.Orders.empty() ? 0.0 : CreditAtSale(found->Page.Orders.front()));
  }
  return credits;
}

Status CreateCustomerCredit::CreateCustomerAccountRecord(const taskqueue::Task& task,
                                                         const CompleteInTx& complete) const {
  orderPayload payload;
  Status decoded = httpkit::ReadJsonBody(task.payload, [&](httpkit::JsonReader& r) { r.Read("order_id", payload.OrderId); });
  if (!decoded.ok()) return decoded.Wrap("failed to unmarshal order payload");

  return db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    auto done = [&]() { return complete ? complete(tx) : Status::OK(); };
    // Inside the write transaction: a second run of the task (a retry after
    // a lost answer, a task taken up again after a crash) sees the first
    // run's entry.
    auto booked = tx.QueryInt("SELECT COUNT(*) FROM customer_accounts WHERE order_id = ? AND type = ?",
                              {payload.OrderId, customer::accounts::kCredit});
    if (!booked.ok()) return booked.status().Wrap("failed to look for the order's credit");
    if (*booked > 0) return done();

    FindSalesOrderParams find;
    find.ID = payload.OrderId;
    find.Limit = 1;
    auto found = SalesOrderReader.WithTx(tx).FindSalesOrders(find);
    if (!found.ok()) return found.status();
    if (found->Page.Orders.empty()) return done();
    const SalesOrder& order = found->Page.Orders.front();

    const double remainder = CreditAtSale(order);
    if (remainder == 0) return done();
    const ZonedTime now = clock_->Now();
    customer::accounts::CustomerAccounts credit;
    credit.CustomerId = order.CustomerId;
    credit.Amount = remainder;
    credit.Type = customer::accounts::kCredit;
    credit.OrderId = order.ID;
    credit.Date = now;
    credit.CreatedAt = now;
    credit.UpdatedAt = now;
    auto saved = CustomerAccountsWriter.WithTx(tx).Save(credit);
    if (!saved.ok()) return saved.status().Wrap(fmt::format("fail to create customer accounts for order {}", order.ID));
    return done();
  });
}

Status CostStorageListener::ProcessCostStorage(const taskqueue::Task& task, const CompleteInTx& complete) const {
  costStoragePayload payload;
  Status decoded = httpkit::ReadJsonBody(task.payload, [&](httpkit::JsonReader& r) {
    r.Read("order_id", payload.OrderID).Read("return_id", payload.ReturnID).Read("type", payload.Type);
  });
  if (!decoded.ok()) return decoded.Wrap("failed to unmarshal cost storage payload");

  if (payload.Type == "sale") {
    if (payload.OrderID == 0) return Status::Error("order_id is required for sale cost storage");
    return CostStorageService.StoreCostPriceAtSale(payload.OrderID, complete)
        .Wrap(fmt::format("failed to store cost price for sale order {}", payload.OrderID));
  }
  if (payload.Type == "return") {
    if (payload.ReturnID == 0) return Status::Error("return_id is required for return cost storage");
    return CostStorageService.StoreCostPriceAtReturn(payload.ReturnID, complete)
        .Wrap(fmt::format("failed to store cost price for return {}", payload.ReturnID));
  }
  return Status::Error(fmt::format("invalid cost storage type: {}", payload.Type));
}

}  // namespace quelmar::order::listener
