// Rules of the sales returns: the list, the stock task's reader, and a
// creation. A creation reads the order and the customer's balance, stores
// the return, its lines, its ledger entry and its two tasks in one write
// transaction: two returns of one order cannot both pass the quantity test,
// nor two returns of one customer both lower the same credit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/customer/accounts/repository.h"
#include "internal/customer/service.h"
#include "internal/httpkit/json_writer.h"
#include "internal/order_return/repository.h"
#include "internal/order_return/rules.h"
#include "internal/taskqueue/queue.h"
#include "internal/warehouse/tasks/readers.h"

namespace quelmar::order_return {

struct SaveSalesReturnParams {
  int64_t OrderID = 0;
  double DeductionAmount = 0;
  double CreditReductionAmount = 0;
  std::string Reason;
  int64_t UserID = 0;
  std::vector<SaveReturnItemsParams> Items;  // as requested; merged by product when stored
};

// The list's filter (no user) with its page.
struct FindSalesReturnParams : SalesReturnFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// Answer records.
struct SalesReturnItemAnswer {
  const SalesReturnItems& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct SalesReturnAnswer {
  const SalesReturn& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct SalesReturnResponse {
  SalesReturnPage Page;
  void ToJson(httpkit::JsonWriter& w) const;  // {"sale_returns": [...] or null, "meta": {"total": n}}
};

// The parameters as the internal log texts print them.
std::string Describe(const SaveSalesReturnParams& p);
std::string Describe(const FindSalesReturnParams& p);

// What a return reads of its sales order; the sales-order domain supplies it.
class OrderReader {
 public:
  virtual ~OrderReader() = default;
  // The order with its lines, its customer's balance and the lines of its
  // earlier returns, read on the caller's transaction `tx`; nullopt when no
  // order has the id.
  [[nodiscard]] virtual Result<std::optional<ReturnableOrder>> FindOrder(db::Conn& tx, int64_t order_id) const = 0;
  // The credits that the `customer_account` tasks of the customer's sales
  // will still book (each 0 when it books nothing), one per sale whose task
  // has not booked yet, read on `tx`. A return counts them in the balance it
  // lowers, as if those tasks had run; they are added one by one, in order.
  [[nodiscard]] virtual Result<std::vector<double>> CreditYetToBook(db::Conn& tx, int64_t customer_id) const = 0;
};

// A "received" entry of the customer ledger.
struct ReceivedEntry {
  int64_t CustomerID = 0;
  double Amount = 0;
  int64_t OrderID = 0;
  ZonedTime Date;
};

// Where a return's credit reduction is written; the customer ledger supplies
// it.
class CreditLedger {
 public:
  virtual ~CreditLedger() = default;
  // Writes the entry on the caller's transaction `tx`.
  [[nodiscard]] virtual Status SaveReceived(db::Conn& tx, const ReceivedEntry& entry) const = 0;
};

// The ledger writer of the customer domain as a return's CreditLedger.
class CustomerLedger final : public CreditLedger {
 public:
  // `writer` must outlive the adapter.
  explicit CustomerLedger(const customer::accounts::CustomerAccountsWriter& writer) : writer_(writer) {}
  Status SaveReceived(db::Conn& tx, const ReceivedEntry& entry) const override;

 private:
  const customer::accounts::CustomerAccountsWriter& writer_;
};

// The list, and the return reader of the stock task.
class SalesReturnReaderService final : public warehouse::tasks::SalesReturnService {
 public:
  // Each return's customer, with its balance, comes from `customers`, which
  // must outlive the service.
  SalesReturnReaderService(db::Database& db, const customer::CustomerReaderService& customers)
      : Repository(db), customers_(customers) {}
  // A copy whose own reads run on the caller's transaction `tx` (the
  // customers are still read through `customers`).
  [[nodiscard]] SalesReturnReaderService WithTx(db::Conn& tx) const {
    SalesReturnReaderService bound(*this);
    bound.Repository = Repository.WithTx(tx);
    return bound;
  }
  // The page with each return's customer. Errors: "fail to find sales
  // return with params <params> <cause>".
  [[nodiscard]] Result<SalesReturnResponse> FindSalesReturns(const FindSalesReturnParams& params) const;
  // One return with its lines, as the stock task reads it (no customer).
  Result<warehouse::tasks::SalesReturnResponse> FindSalesReturns(
      const warehouse::tasks::FindSalesReturnParams& params) const override;
  // The totals the dashboard reads (FindTotalBy of the repository).
  [[nodiscard]] Result<ReturnSummary> FindTotalBy(const SalesReturnFilter& filter) const {
    return Repository.FindTotalBy(filter);
  }

 private:
  SalesReturnReaderRepository Repository;
  const customer::CustomerReaderService& customers_;
};

class SalesReturnWriterService {
 public:
  // `clock` stamps the returns and ledger entries (the database's UTC clock
  // when null). Everything given must outlive the service.
  SalesReturnWriterService(db::Database& db, taskqueue::Queue& queue, const OrderReader& orders,
                           const CreditLedger& ledger, const Clock* clock = nullptr)
      : db_(db), writer_(db), orders_(orders), ledger_(ledger), queue_(queue), clock_(clock ? clock : &db.clock()) {}

  // Stores the return and answers it with only its new ID. A request the
  // client can mend is refused with an error of kind ErrClientFault, a total
  // out of range (CheckReturnTotals) with one of kind kErrAmountOutOfRange,
  // and nothing is written; any other failure writes nothing either.
  [[nodiscard]] Result<SalesReturn> CreateReturn(const SaveSalesReturnParams& params) const;

 private:
  // The customer's balance with the credit its sales will still book.
  Result<double> OutstandingBalance(db::Conn& tx, const ReturnableOrder& order) const;

  db::Database& db_;
  SalesReturnWriter writer_;
  const OrderReader& orders_;
  const CreditLedger& ledger_;
  taskqueue::Queue& queue_;
  const Clock* clock_;
};

}  // namespace quelmar::order_return
