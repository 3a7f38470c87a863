// Sales orders: the order with its lines and payments, and everything a
// reader shows with it (returns, customer with balance, cashier,
// salesperson, the stock movements of the sale). The table records, the
// reader with its filters, search, sort and totals, and the writer.
//
// Both repositories run on the database or, bound with WithTx, on a
// caller's transaction (returns and added payments read the order inside
// their own write transaction).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::order {

// A row of another table shown by id and name; empty when the row is missing.
struct NamedRef {
  int64_t ID = 0;
  std::string Name;
};

struct UserRef {
  int64_t ID = 0;
  std::string Username;
};

struct SalesOrderItem {
  int64_t ID = 0;  // 0: a new line
  int64_t OrderId = 0;
  int64_t ProductId = 0;
  int64_t OptionId = 0;
  NamedRef Product;  // read only
  double Qty = 0;
  double UnitPrice = 0;  // the price the line is charged
  double ItemDiscount = 0;
  double SoldUnitPrice = 0;  // read only: (price x qty - discount) / qty at cents
  double CostPriceAtSale = 0;  // stamped by the cost task; 0 until then
  std::string OptionName;
  int64_t OptionValueId = 0;
  std::string OptionValue;
};

struct SalesOrderPayments {
  int64_t ID = 0;  // 0: a new payment
  int64_t OrderId = 0;
  double Amount = 0;
  std::string PaymentMethodName;
  std::string Description;
  // The acting user and salesperson for payments taken with the order; 0 on
  // payments added to it later.
  int64_t UserID = 0;
  int64_t SalespersonID = 0;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
};

struct OrderReturnItem {
  int64_t ID = 0;
  int64_t OrderID = 0;
  int64_t ReturnID = 0;
  int64_t OrderItemID = 0;
  int64_t ProductID = 0;
  double Qty = 0;
  double UnitPrice = 0;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
  NamedRef Product;
};

struct OrderReturn {
  int64_t ID = 0;
  int64_t OrderID = 0;
  std::optional<ZonedTime> ReturnDate;
  double ItemsAmount = 0;
  double TotalAmount = 0;
  double TotalQty = 0;
  std::string Reason;
  double DeductionAmount = 0;
  std::vector<OrderReturnItem> SalesReturnItems;
};

struct OrderCustomer {
  int64_t ID = 0;
  std::string Name;
  std::string Phone;
  double Balance = 0;  // the ledger's balance (customer::ReadBalances); 0 without rows
};

struct WarehouseStockMovement {
  int64_t ID = 0;
  int64_t WarehouseID = 0;
  int64_t ProductID = 0;
  double Quantity = 0;
  std::string MovementType;
  int64_t ReferenceID = 0;
  std::string Notes;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
  std::optional<ZonedTime> DeletedAt;
  NamedRef Product;
  NamedRef Warehouse;
};

// A row of `sales_orders` with its relations. Only the items and payments
// are ever written through it.
struct SalesOrder {
  int64_t ID = 0;  // 0: a new order
  double OrderTotal = 0;
  double TotalWithDiscount = 0;  // the amount before discounts
  double Discount = 0;
  double PaidByCustomer = 0;
  int64_t CustomerId = 0;
  std::string Status;
  std::string PaymentStatus;
  std::optional<ZonedTime> Date;  // written in UTC
  double VatValue = 0;
  int64_t UserId = 0;
  int64_t SalespersonId = 0;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;

  std::vector<SalesOrderItem> SalesOrderItems;
  std::vector<SalesOrderPayments> SalesOrderPayment;
  // Read only.
  std::vector<OrderReturn> SalesReturn;
  OrderCustomer Customer;
  UserRef User;
  UserRef SalesPerson;
  std::vector<WarehouseStockMovement> WarehouseStockMovements;
};

// Zero values mean no condition.
struct SalesOrderFilter {
  int64_t ID = 0;
  int64_t CustomerID = 0;
  int64_t UserID = 0;
  int64_t SalespersonID = 0;
  std::optional<ZonedTime> DateFrom;
  std::optional<ZonedTime> DateTo;
  std::string Search;
  std::string OrderBy;         // a key of SalesOrderSortColumns(); others: newest id first
  std::string OrderDirection;  // "asc" is ascending; a known key without it sorts descending
};

struct PaymentMethodTotal {
  double TotalAmount = 0;
  std::string PaymentMethodName;
};

struct SaleSummary {
  double TotalSales = 0;
  int64_t TotalOrders = 0;
  double TotalPaidByCustomer = 0;
  double TotalDiscount = 0;
  double ReturnAmountForTheseOrders = 0;
  std::vector<PaymentMethodTotal> PaymentMethodsSummary;  // answered as null when empty
};

struct SalesOrderPage {
  std::vector<SalesOrder> Orders;
  int64_t Total = 0;  // matching orders before paging
  SaleSummary Summary;
};

// `text` without its leading "0" characters (phones are compared without
// their trunk prefix).
std::string CutLeadingZeros(std::string_view text);

// The sort keys of the list and what each orders by.
const db::SortColumns& SalesOrderSortColumns();

class SalesOrderReaderRepository : public db::Repository<SalesOrderReaderRepository> {
 public:
  using Repository::Repository;

  // The matching orders with all their relations, sorted and paged (a
  // limit or offset of 0 or less means none). The summary is filled when a
  // user, a salesperson or both dates are given.
  [[nodiscard]] Result<SalesOrderPage> FindBy(const SalesOrderFilter& filter, int64_t limit, int64_t offset) const;

  // The totals of the orders, their payments by method and their returns
  // for the filter's user, salesperson and dates (the other fields play no
  // part). A failing query is the error, never zeros.
  [[nodiscard]] Result<SaleSummary> FindTotalBy(const SalesOrderFilter& filter) const;
};

[[nodiscard]] inline SalesOrderReaderRepository NewSalesOrderReaderRepository(db::Database& db) {
  return SalesOrderReaderRepository(db);
}

class SalesOrderWriter : public db::Repository<SalesOrderWriter> {
 public:
  using Repository::Repository;
  // An order without id is inserted with its lines and payments; an order
  // with id has every column of its row rewritten and its new lines and
  // payments (those without id) inserted. The result carries the new ids.
  [[nodiscard]] Result<SalesOrder> Save(const SalesOrder& order) const;
};

// The indexes the order reads rely on (the sale movements of a page, the
// credit row of an order, the returns of an order and their lines), as
// CREATE INDEX IF NOT EXISTS statements; the domain declares them and the
// server creates them at start (they change no data).
std::span<const std::string_view> OrderIndexes();

}  // namespace quelmar::order
