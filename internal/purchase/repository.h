// Purchases: goods bought from a supplier, a header with its lines. The table
// records, the reader with its filters, search, sort and totals, and the
// writer. A purchase's payments are rows of the supplier ledger (reference
// type "purchase", the purchase id); the legacy table `purchase_payments`
// is never written.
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

namespace quelmar::purchase {

// The warehouse that takes a line that names none, as sales and returns
// fall back to it.
inline constexpr int64_t kFallbackWarehouseID = 1;

struct PurchaseItem {
  int64_t ID = 0;  // 0: a new line
  int64_t PurchaseId = 0;
  int64_t ProductId = 0;
  double Qty = 0;
  double UnitCostPrice = 0;
  int64_t OptionId = 0;
  std::string OptionName;
  int64_t OptionValueId = 0;
  std::string OptionValue;
  // The warehouse that receives the stock; older lines may hold 0 or NULL
  // (read as 0).
  int64_t WarehouseId = 0;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
  std::optional<ZonedTime> DeletedAt;

  // Read only, filled by FindBy and never written.
  struct {
    int64_t ID = 0;  // 0, with an empty name, when the product row is missing
    std::string Name;  // soft-deleted products keep their name here
  } Product;
  struct {
    int64_t ID = 0;  // 0, with empty values, when the warehouse row is missing
    std::string Name;
    std::string Location;
    int64_t Priority = 0;
    bool IsActive = false;
  } Warehouse;
};

// A payment of a purchase: a 'payment' row of the supplier ledger that
// references it, read as a positive amount.
struct PurchasePayment {
  int64_t ID = 0;  // the ledger row's id
  int64_t PurchaseId = 0;
  double Amount = 0;
  std::string PaymentMethodName;
  std::string Description;
  std::optional<ZonedTime> CreatedAt;  // the ledger row's date
  std::optional<ZonedTime> UpdatedAt;
  std::optional<ZonedTime> DeletedAt;
};

struct Purchase {
  int64_t ID = 0;  // 0: a new purchase
  int64_t SupplierId = 0;  // 0 or below: no supplier (stored as given)
  int64_t UserId = 0;
  std::string Type;  // the table admits "purchase" and "adjustment" only
  std::string InvoiceReference;
  double InvoiceAmount = 0;
  double ShippingCost = 0;
  std::string Status;
  std::optional<ZonedTime> Date;  // the system writes it in UTC
  double Vat = 0;
  std::vector<PurchaseItem> PurchaseItems;  // live lines; saved with the purchase
  // Filled by FindBy from the ledger; never written with the purchase.
  std::vector<PurchasePayment> PurchasePayments;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
  std::optional<ZonedTime> DeletedAt;

  // Read only, filled by FindBy and never written.
  struct {
    int64_t ID = 0;  // 0, with empty texts, when there is no supplier row
    std::string Name;
    std::string Code;
  } Supplier;
  struct {
    int64_t ID = 0;
    std::string Username;
    std::string FullName;
  } User;
  double TotalPaidToSupplier = 0;  // the sum of PurchasePayments
};

// Zero values mean no condition. FindTotalBy reads only the dates.
struct PurchaseOrderFilter {
  int64_t ID = 0;
  int64_t SupplierID = 0;
  int64_t UserID = 0;
  int64_t ProductID = 0;  // a purchase with a line of this product
  std::optional<ZonedTime> DateFrom;
  // With a DateFrom, an end at midnight in its own offset takes in that
  // whole day; given alone it stays at its midnight.
  std::optional<ZonedTime> DateTo;
  std::string InvoiceReference;  // contained in the invoice reference
  std::string Search;
  std::string OrderBy;         // a key of PurchaseSortColumns(); others: newest first
  std::string OrderDirection;  // "asc" or "desc"; empty: descending (ascending for total_paid_to_supplier)
};

struct PurchasePage {
  std::vector<Purchase> Purchases;
  int64_t Total = 0;  // matching purchases before paging
};

struct PaymentMethodTotal {
  double TotalAmount = 0;
  std::string PaymentMethodName;
};

struct PurchaseSummary {
  double TotalInvoiceAmount = 0;
  double TotalPaidToSuppliers = 0;  // the sum of the methods' totals
  double TotalShippingCost = 0;
  int64_t PurchaseCount = 0;
  // One entry per payment method text, by that text; empty (absent in an
  // answer) without purchase payments in range.
  std::vector<PaymentMethodTotal> PaymentMethodsSummary;
};

// The sort keys of the list and what each orders by.
const db::SortColumns& PurchaseSortColumns();

// Every read of purchases. One reader made on the database serves every
// request and worker; a caller holding a transaction binds a copy to it
// with WithTx(conn). Every data-access error comes back unchanged.
class PurchaseReaderRepository : public db::Repository<PurchaseReaderRepository> {
 public:
  using Repository::Repository;
  // Live purchases, each once, with supplier, user, live lines (product and
  // warehouse) and ledger payments; `Total` counts every match. A limit of
  // 0 or less reads every match.
  [[nodiscard]] Result<PurchasePage> FindBy(const PurchaseOrderFilter& filter, int64_t limit, int64_t offset) const;
  // The invoice, shipping and count of the live purchases dated in the
  // range, and the purchase payments of the ledger dated in it, per method.
  [[nodiscard]] Result<PurchaseSummary> FindTotalBy(const PurchaseOrderFilter& filter) const;
};

// The writes of purchases. One writer made on the database serves every
// request; a service binds a copy to its transaction with WithTx(conn),
// which leaves this one unchanged.
class PurchaseWriter : public db::Repository<PurchaseWriter> {
 public:
  using Repository::Repository;
  // Inserts the purchase (ID 0) or writes all its columns, then inserts its
  // lines with ID 0 as CreatePurchaseItem does and writes all columns of the
  // others; all or nothing. The result carries the new ids (and the
  // warehouse each new line was stored with). Payments and the read-only
  // parts are not written.
  [[nodiscard]] Result<Purchase> Save(const Purchase& purchase) const;
  // Inserts one line. A line that names no warehouse (0) is stored with
  // kFallbackWarehouseID; one that names a warehouse must name a live one (warehouse::ErrWarehouseNotFound "warehouse not found with id N",
  // nothing written). Answers the new id.
  [[nodiscard]] Result<int64_t> CreatePurchaseItem(const PurchaseItem& item) const;
  // Writes every column of the line `item.ID`.
  [[nodiscard]] Status UpdatePurchaseItem(const PurchaseItem& item) const;
  // Soft-deletes the purchase with its live lines and its live legacy
  // payment rows, all stamped with the data layer's clock.
  [[nodiscard]] Status Delete(const Purchase& purchase) const;
};

// The indexes the purchase totals of a date range rely on (see
// app::Domain::DeclaredIndexes).
std::span<const std::string_view> PurchaseIndexes();

}  // namespace quelmar::purchase
