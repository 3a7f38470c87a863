// The handlers of two follow-up tasks of a sale (the third, the stock
// movement, belongs to the warehouse domain):
//   customer_account  books the sale's unpaid remainder as credit on the
//                     customer ledger;
//   cost_storage      stamps each line of a sale or a return with its
//                     product's current cost price.
// Each handler is built once and shared by every worker; it keeps no state.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/cost/service.h"
#include "internal/customer/accounts/repository.h"
#include "internal/database/database.h"
#include "internal/order/service.h"
#include "internal/taskqueue/queue.h"
#include "internal/taskqueue/worker_pool.h"

namespace quelmar::order::listener {

// Completes the handler's task inside the handler's own write transaction,
// just before it commits: the task's end and its writes share one commit,
// one sync fewer per task. Empty: the worker completes the task afterwards.
using CompleteInTx = std::function<Status(db::Conn& tx)>;

// The credit the task books for a sale, and a return counts on before the
// task has run: the sale's total minus the payments taken with it (those
// that carry the acting user), whatever was paid later, when that exceeds
// kCreditThreshold once rounded to 3 places; otherwise 0. Not rounded.
double CreditAtSale(const SalesOrder& order);

// The credits that the `customer_account` tasks of the customer's sales
// will still book: CreditAtSale of each of the customer's orders whose task
// is waiting or running and has booked no credit yet, read on `tx` with
// `reader`. A return lowers the customer's credit as if
// those tasks had run, so the order of a sale's task and a return does not
// change the balance; add them to the ledger's balance one by one, in order.
[[nodiscard]] Result<std::vector<double>> CreditYetToBook(db::Conn& tx, const SalesOrderReaderService& reader,
                                                          int64_t customer_id);
// At least the sum of CreditYetToBook, read in one statement: those orders'
// totals (a credit never exceeds its order's total). For the bound a sale
// keeps the customer's balance in.
[[nodiscard]] Result<double> CreditYetToBookAtMost(db::Conn& tx, int64_t customer_id);

class CreateCustomerCredit {
 public:
  // `utc_clock` dates the entry (the database's clock when null). The
  // database and the reader must outlive the handler.
  CreateCustomerCredit(db::Database& db, const SalesOrderReaderService& reader, const Clock* utc_clock = nullptr)
      : db_(db), CustomerAccountsWriter(db), SalesOrderReader(reader), clock_(utc_clock ? utc_clock : &db.clock()) {}

  // The `customer_account` task: {"order_id": n}. In one write
  // transaction: when the order has no credit entry yet and its unpaid
  // remainder at sale, at 3 decimals, is above 0.1, books that remainder as
  // "credit". A retried or recovered task therefore books nothing twice; a
  // missing order books nothing and is no failure.
  [[nodiscard]] Status CreateCustomerAccountRecord(const taskqueue::Task& task,
                                                   const CompleteInTx& complete = {}) const;
  // The same task as the worker pool's batched work: the payload read now,
  // the entry booked on the batch's transaction.
  [[nodiscard]] Result<taskqueue::TaskWork> PrepareCustomerAccountRecord(const taskqueue::Task& task) const;

 private:
  // The entry of one order, on the write transaction `tx`.
  Status BookCredit(db::Conn& tx, int64_t order_id) const;

  db::Database& db_;
  const customer::accounts::CustomerAccountsWriter CustomerAccountsWriter;
  const SalesOrderReaderService& SalesOrderReader;
  const Clock* clock_;
};

class CostStorageListener {
 public:
  explicit CostStorageListener(const cost::CostStorageService& service) : CostStorageService(service) {}

  // The `cost_storage` task: {"type": "sale", "order_id": n} or
  // {"type": "return", "return_id": n}.
  [[nodiscard]] Status ProcessCostStorage(const taskqueue::Task& task, const CompleteInTx& complete = {}) const;
  // The same task as the worker pool's batched work.
  [[nodiscard]] Result<taskqueue::TaskWork> PrepareCostStorage(const taskqueue::Task& task) const;

 private:
  const cost::CostStorageService& CostStorageService;
};

}  // namespace quelmar::order::listener
