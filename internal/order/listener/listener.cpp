/*
 * Turns the payloads of two task types into ledger entries and cost stamps. Each task has two
 * entry points over one core: one does the work at once and takes an optional completion step, the
 * other parses the payload now and returns a closure for the batch's transaction. CreditAtSale
 * serves both the booking and the forecast in CreditYetToBook, so the two agree on an order's
 * credit and a change to it moves both.
 */
#include "internal/order/listener/listener.h"

#include <fmt/format.h>

#include "internal/core/round.h"
#include "internal/httpkit/json_body.h"

namespace quelmar::order::listener {

namespace {

struct orderPayload {
  int64_t OrderId = 0;
};

// Type decides which id counts: "sale" uses OrderID and "return" uses ReturnID. The other id is
// ignored, and 0 stands for a missing one.
struct costStoragePayload {
  int64_t OrderID = 0;
  int64_t ReturnID = 0;
  std::string Type;
};

}  // namespace

// With a total of 100, a payment of 60 by user 7 and one of 30 with UserID 0, paid is 60 and the
// credit 40. An overpaid order gives a negative difference and therefore 0.
double CreditAtSale(const SalesOrder& order) {
  double paid = 0;
  for (const auto& payment : order.SalesOrderPayment) {
    if (payment.UserID != 0) paid += payment.Amount;
  }
  const double unpaid = order.OrderTotal - paid;
  // Rounding before the comparison keeps binary noise from creating a credit: 1.1 - 1.0 is
  // slightly above 0.1 as a double, but rounds to 0.1 and does not exceed a threshold of 0.1.
  return Round3(unpaid) > kCreditThreshold ? unpaid : 0.0;
}

namespace {

// The customer's orders whose task is waiting or running and has booked
// nothing yet. Only this task writes credit entries, one per order. Read
// from the customer's own orders, each task looked up by its unique index:
// inside a sale's write transaction, the queue's whole history is never
// walked.
constexpr char kWaitingForCredit[] =
    " FROM sales_orders WHERE sales_orders.customer_id = ?"
    " AND EXISTS (SELECT 1 FROM tasks WHERE tasks.task_type = ? AND tasks.reference_type = ?"
    " AND tasks.reference_id = sales_orders.id AND tasks.status IN ('pending', 'processing')"
    " AND tasks.deleted_at IS NULL)"
    " AND NOT EXISTS (SELECT 1 FROM customer_accounts WHERE customer_accounts.order_id = sales_orders.id"
    " AND customer_accounts.type = ?)";

// The values follow the order of the placeholders in kWaitingForCredit. A SELECT put in front of
// that text must not bring placeholders of its own.
db::Params WaitingForCreditParams(int64_t customer_id) {
  return {customer_id, kCustomerAccountTaskType, kSaleOrderReference, customer::accounts::kCredit};
}

}  // namespace

// MAX drops negative totals, which would otherwise pull the bound below a real credit: totals of
// 50 and -20 give 50, not 30. Without a waiting order SUM is NULL, and COALESCE makes it 0.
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
  // The ids are collected first, so the query is finished before the reader starts its own
  // statements on the same connection.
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
    // An order that is not found still adds a 0.0, so the result keeps one entry per waiting id.
    credits.push_back(found->Page.Orders.empty() ? 0.0 : CreditAtSale(found->Page.Orders.front()));
  }
  return credits;
}

namespace {

Result<int64_t> CreditOrderOf(const taskqueue::Task& task) {
  orderPayload payload;
  Status decoded = httpkit::ReadJsonBody(task.payload, [&](httpkit::JsonReader& r) { r.Read("order_id", payload.OrderId); });
  if (!decoded.ok()) return decoded.Wrap("failed to unmarshal order payload");
  return payload.OrderId;
}

}  // namespace

Status CreateCustomerCredit::CreateCustomerAccountRecord(const taskqueue::Task& task,
                                                         const CompleteInTx& complete) const {
  // The payload is parsed before the transaction opens, so a malformed one fails without taking
  // the write lock.
  auto order_id = CreditOrderOf(task);
  if (!order_id.ok()) return order_id.status();
  return db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    QUELMAR_RETURN_IF_ERROR(BookCredit(tx, *order_id));
    // BookCredit also returns OK when there is nothing to book, so such a task reaches its
    // completion too.
    return complete ? complete(tx) : Status::OK();
  });
}

Result<taskqueue::TaskWork> CreateCustomerCredit::PrepareCustomerAccountRecord(const taskqueue::Task& task) const {
  auto order_id = CreditOrderOf(task);
  if (!order_id.ok()) return order_id.status();
  // The closure runs later and copies the id, so it does not depend on the task object. It does
  // use this handler, which must still exist then.
  return taskqueue::TaskWork([this, id = *order_id](db::Conn& tx) { return BookCredit(tx, id); });
}

Status CreateCustomerCredit::BookCredit(db::Conn& tx, int64_t order_id) const {
  // Inside the write transaction: a second run of the task (a retry after
  // a lost answer, a task taken up again after a crash) sees the first
  // run's entry.
  auto booked = tx.QueryInt("SELECT COUNT(*) FROM customer_accounts WHERE order_id = ? AND type = ?",
                            {order_id, customer::accounts::kCredit});
  if (!booked.ok()) return booked.status().Wrap("failed to look for the order's credit");
  if (*booked > 0) return Status::OK();

  FindSalesOrderParams find;
  find.ID = order_id;
  find.Limit = 1;
  auto found = SalesOrderReader.WithTx(tx).FindSalesOrders(find);
  if (!found.ok()) return found.status();
  if (found->Page.Orders.empty()) return Status::OK();
  const SalesOrder& order = found->Page.Orders.front();

  const double remainder = CreditAtSale(order);
  // The exact comparison works because CreditAtSale returns a literal 0.0 for whatever stays
  // within the threshold.
  if (remainder == 0) return Status::OK();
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
  return Status::OK();
}

namespace {

// The lines a cost storage task stamps: a sale's or a return's.
struct CostStamps {
  bool sale = false;
  int64_t id = 0;
};

// The type must match exactly; an empty or unknown one is an error. The id is checked here too, so
// a payload without it fails before a cost is written.
Result<CostStamps> CostStampsOf(const taskqueue::Task& task) {
  costStoragePayload payload;
  Status decoded = httpkit::ReadJsonBody(task.payload, [&](httpkit::JsonReader& r) {
    r.Read("order_id", payload.OrderID).Read("return_id", payload.ReturnID).Read("type", payload.Type);
  });
  if (!decoded.ok()) return decoded.Wrap("failed to unmarshal cost storage payload");

  if (payload.Type == "sale") {
    if (payload.OrderID == 0) return Status::Error("order_id is required for sale cost storage");
    return CostStamps{true, payload.OrderID};
  }
  if (payload.Type == "return") {
    if (payload.ReturnID == 0) return Status::Error("return_id is required for return cost storage");
    return CostStamps{false, payload.ReturnID};
  }
  return Status::Error(fmt::format("invalid cost storage type: {}", payload.Type));
}

Status Stamp(const cost::CostStorageService& service, const CostStamps& stamps, const CompleteInTx& complete) {
  if (stamps.sale) {
    return service.StoreCostPriceAtSale(stamps.id, complete)
        .Wrap(fmt::format("failed to store cost price for sale order {}", stamps.id));
  }
  return service.StoreCostPriceAtReturn(stamps.id, complete)
      .Wrap(fmt::format("failed to store cost price for return {}", stamps.id));
}

}  // namespace

Status CostStorageListener::ProcessCostStorage(const taskqueue::Task& task, const CompleteInTx& complete) const {
  auto stamps = CostStampsOf(task);
  if (!stamps.ok()) return stamps.status();
  return Stamp(CostStorageService, *stamps, complete);
}

Result<taskqueue::TaskWork> CostStorageListener::PrepareCostStorage(const taskqueue::Task& task) const {
  auto stamps = CostStampsOf(task);
  if (!stamps.ok()) return stamps.status();
  return taskqueue::TaskWork([this, stamps = *stamps](db::Conn& tx) {
    // The completion step is empty because the batch completes the task itself. WithTx puts the
    // stamps on the batch's transaction.
    return Stamp(CostStorageService.WithTx(tx), stamps, {});
  });
}

}  // namespace quelmar::order::listener
