// Rules of the sales orders: the list with its summary, the creation of an
// order, and payments added to one.
//
// A creation writes the order, its lines, its payments, the customer it
// creates and its three follow-up tasks in one write transaction, so that a
// client's retry after any failure cannot leave a sale half-stored or
// duplicate one. An added payment reads the order, tests the over-payment
// and books its receipt in one write transaction, so that two concurrent
// payments cannot both pass the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/customer/accounts/repository.h"
#include "internal/httpkit/json_writer.h"
#include "internal/order/errors.h"
#include "internal/order/repository.h"
#include "internal/product/repository.h"
#include "internal/taskqueue/queue.h"
#include "internal/warehouse/tasks/readers.h"

namespace quelmar::order {

// The three follow-up tasks of a sale, with their reference type.
inline constexpr char kCustomerAccountTaskType[] = "customer_account";
inline constexpr char kCostStorageTaskType[] = "cost_storage";
inline constexpr char kSaleOrderReference[] = "sale_order";
// Attempts of each follow-up task of a sale.
inline constexpr int kSaleTaskAttempts = 5;
// The customer of the sales that name none.
inline constexpr int64_t kWalkInCustomerID = 1;
// A sale books its unpaid remainder as credit only above this amount
// (compared at 3 decimals).
inline constexpr double kCreditThreshold = 0.1;

// --- the list ---------------------------------------------------------------

// The list's filter with its page (0: none).
struct FindSalesOrderParams : SalesOrderFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// One order as the list answers it.
struct SalesOrderAnswer {
  const SalesOrder& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"sale_orders": [...] or null, "meta": {"total": n, "summary": {...}}};
// the summary only when its sales, paid amount or order count is not 0.
struct SalesOrderResponse {
  SalesOrderPage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};

// The summary's JSON form (also the dashboard's).
struct SaleSummaryAnswer {
  const SaleSummary& summary;
  void ToJson(httpkit::JsonWriter& w) const;
};

// sum of cost price at sale x qty over the order's lines, not rounded.
double TotalCostPrice(const SalesOrder& order);

std::string Describe(const FindSalesOrderParams& p);

// The orders with their relations. Reads on pooled connections, or, bound
// with WithTx, on the caller's transaction. Stateless: shared by every
// request and worker.
class SalesOrderReaderService {
 public:
  explicit SalesOrderReaderService(db::Database& db) : Repository(db) {}
  [[nodiscard]] SalesOrderReaderService WithTx(db::Conn& tx) const {
    return SalesOrderReaderService(Repository.WithTx(tx));
  }

  // Errors: "fail to find sales order with params <params> <cause>".
  [[nodiscard]] Result<SalesOrderResponse> FindSalesOrders(const FindSalesOrderParams& params) const;

 private:
  explicit SalesOrderReaderService(SalesOrderReaderRepository repository) : Repository(std::move(repository)) {}
  SalesOrderReaderRepository Repository;
};

// The order reader of the stock task: one order's lines by id.
class OrderStockReader final : public warehouse::tasks::OrderService {
 public:
  explicit OrderStockReader(const SalesOrderReaderService& reader) : reader_(reader) {}
  Result<warehouse::tasks::SalesOrderResponse> FindSalesOrders(
      const warehouse::tasks::FindSalesOrderParams& params) const override;

 private:
  const SalesOrderReaderService& reader_;
};

// --- the creation -----------------------------------------------------------

struct SaveOrderItemParams {
  int64_t ProductId = 0;
  double Qty = 0;
  double Price = 0;
  double ItemDiscount = 0;
};

struct SaveOrderPaymentMethodParams {
  std::string Method;
  double Amount = 0;
  std::string Description;
};

struct SaveSalesOrderParams {
  int64_t CustomerId = 0;
  int64_t SalesPersonID = 0;
  int64_t UserID = 0;
  std::string CustomerPhone;
  std::vector<SaveOrderItemParams> OrderItems;
  std::vector<SaveOrderPaymentMethodParams> PaymentMethods;
};

std::string Describe(const SaveSalesOrderParams& p);

// The order a service answers: only its id.
struct OrderRef {
  int64_t ID = 0;
};

// How a sale finds or makes its customer, on the sale's own transaction.
class customerService {
 public:
  virtual ~customerService() = default;
  // The newest customer whose phone, cleaned (blanks removed, leading "0"s
  // cut), equals `phone` cleaned the same way; nullopt when none.
  [[nodiscard]] virtual Result<std::optional<int64_t>> FindCustomer(db::Conn& tx, const std::string& phone) const = 0;
  // Whether a customer with `id` exists.
  [[nodiscard]] virtual Result<bool> CustomerExists(db::Conn& tx, int64_t id) const = 0;
  // A new customer whose name, e-mail and phone are `phone`; its id.
  [[nodiscard]] virtual Result<int64_t> CreateCustomer(db::Conn& tx, const std::string& phone) const = 0;
  // The customer's balance on the ledger (0 without entries).
  [[nodiscard]] virtual Result<double> Balance(db::Conn& tx, int64_t id) const = 0;
};

// The totals a sale computes from its lines and payments, each in the
// amount range (core/amount.h): every line's price x qty
// ("items.<i>.total"), the total before discounts ("total_with_discount"),
// the discounts ("discount"), the order total ("order_total") and the
// payments ("paid_by_customer"). The refusal is of kind kErrAmountOutOfRange.
[[nodiscard]] Status CheckSaleTotals(const SaveSalesOrderParams& params);

// The cost floor of one line: the price the line is charged per unit,
// (price x qty - discount) / qty, at cents, may not be below the product's
// cost price at cents. A cost price of 0 or less lets every price pass.
// Refusal: ErrClientFault "cannot sell item <name> with price <e, 2
// decimals> under cost price".
[[nodiscard]] Status CheckCostFloor(const std::string& name, double price, double qty, double discount,
                                    double cost_price);

class SalesOrderWriterService {
 public:
  // `utc_clock` dates the orders (the database's clock when null). All
  // arguments must outlive the service.
  SalesOrderWriterService(db::Database& db, const product::ProductReader& products, const customerService& customers,
                          taskqueue::Queue& queue, const Clock* utc_clock = nullptr);

  // Errors the client can mend wrap ErrClientFault: a product that does not
  // exist ("product not found with id N"), a customer id that names no
  // customer ("customer not found with id N"), a line under its cost. A
  // total out of range (CheckSaleTotals), or a credit that could take the
  // customer's balance out of range ("balance <value> is out of range",
  // counting the earlier sales whose credit is still to book at their whole
  // totals), is of kind kErrAmountOutOfRange. Nothing is written on any
  // error.
  [[nodiscard]] Result<OrderRef> CreateOrder(const SaveSalesOrderParams& params) const;

 private:
  db::Database& db_;
  SalesOrderWriter writer_;
  const product::ProductReader& productReader_;
  const customerService& customerService_;
  taskqueue::Queue& queue_;
  const Clock* clock_;
};

// --- added payments ---------------------------------------------------------

class SalesOrderUpdaterService {
 public:
  SalesOrderUpdaterService(db::Database& db, const Clock* utc_clock = nullptr);

  // Adds the payments of `params` to order `id` and books their sum as one
  // "received" entry of the customer ledger. ErrOrderNotFound when there is
  // no such order; ErrClientFault for an amount of 0 or less;
  // ErrPaymentExceedsTotal when the paid amount would pass the order's total
  // (compared at 3 decimals). Nothing is written on any error.
  [[nodiscard]] Result<OrderRef> UpdateOrder(int64_t id, const SaveSalesOrderParams& params) const;

 private:
  db::Database& db_;
  SalesOrderWriter writer_;
  SalesOrderReaderRepository reader_;
  customer::accounts::CustomerAccountsWriter customerAccountsWriter_;
  const Clock* clock_;
};

}  // namespace quelmar::order
