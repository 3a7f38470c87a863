// The supplier ledger: what the business owes each supplier, as signed rows
// of the table `supplier_accounts`. A purchase raises the payable (+), a
// payment lowers it (-); a supplier's balance is the sum of the amounts of
// its live rows (those without `deleted_at`), positive when the business
// owes the supplier.
//
// Purchases write their rows inside their own transaction with the writer
// bound to it, manual entries come through the creator (service.h), and the
// list and the statements read through SupplierAccountReader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::supplier_account {

// The transaction types; the table's CHECK refuses any other.
inline constexpr char kPurchase[] = "purchase";
inline constexpr char kPayment[] = "payment";
inline constexpr char kOpeningBalance[] = "opening_balance";
inline constexpr char kReturn[] = "return";
inline constexpr char kAdjustmentIncrease[] = "adjustment_increase";
inline constexpr char kAdjustmentDecrease[] = "adjustment_decrease";

// The reference type of rows tied to a purchase (`reference_id` is the
// purchase id).
inline constexpr char kPurchaseReference[] = "purchase";

// The sign of a transaction type: +1 for purchase, opening_balance and
// adjustment_increase, -1 for payment, return and adjustment_decrease, 0 for
// any other text. Whoever writes a row stores sign x |value|.
[[nodiscard]] int SignFor(std::string_view transaction_type);

// One ledger row.
struct SupplierAccount {
  int64_t ID = 0;
  int64_t SupplierId = 0;
  std::string TransactionType;
  std::string ReferenceType;          // stored as given; "" is stored as "", not NULL
  std::optional<int64_t> ReferenceId;  // absent: NULL
  double Amount = 0;                   // signed, stored as given
  std::string PaymentMethod;
  std::string Description;
  std::optional<ZonedTime> Date;  // the business date; the system writes it in UTC
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
  std::optional<ZonedTime> DeletedAt;

  // Read only, filled by FindBy and never written.
  struct SupplierRef {
    int64_t ID = 0;  // 0, with empty texts, when the supplier row is missing
    std::string Name;
    std::string Code;
    std::string Phone;
  } Supplier;
  struct PurchaseRef {
    int64_t ID = 0;
    std::string InvoiceReference;
    double InvoiceAmount = 0;
    std::optional<ZonedTime> Date;
  };
  // The purchase whose id is `ReferenceId`, whatever the reference type,
  // soft-deleted purchases included; absent when there is none.
  std::optional<PurchaseRef> Purchase;
};

// Zero values mean no condition.
struct SupplierAccountFilter {
  int64_t ID = 0;
  int64_t SupplierId = 0;
  int64_t ReferenceId = 0;
  std::vector<std::string> TransactionType;  // any of these types
  std::optional<ZonedTime> DateFrom;         // date >= DateFrom
  // date <= DateTo; a DateTo at midnight takes in its whole day (date before
  // the next midnight).
  std::optional<ZonedTime> DateTo;
  std::string Search;
  std::string OrderBy;         // a key of SupplierAccountSortColumns(); "" is "id"
  std::string OrderDirection;  // "asc"; anything else is descending
};

struct SupplierAccountPage {
  std::vector<SupplierAccount> SupplierAccounts;
  int64_t Total = 0;  // the matching rows before paging
};

// A purchase's invoice and what the ledger's payments against it add up to.
struct InvoiceAndPaid {
  double Invoice = 0;
  double Paid = 0;    // positive
  bool Found = false;  // false for a missing or soft-deleted purchase
};

// The ledger's sort keys: "id", "date", "amount", "transaction_type",
// "created_at"; nothing else reaches the ordering.
const db::SortColumns& SupplierAccountSortColumns();

// The ledger's reads. One reader made on the database serves every request;
// a caller holding a transaction binds a copy to it with WithTx(conn). Every
// data-access error comes back unchanged.
class SupplierAccountReader : public db::Repository<SupplierAccountReader> {
 public:
  using Repository::Repository;
  // The matching live rows with their supplier and purchase, newest first
  // unless asked otherwise; a limit of -1 takes every row.
  [[nodiscard]] Result<SupplierAccountPage> FindBy(const SupplierAccountFilter& filter, int64_t limit,
                                                   int64_t offset) const;
  // The supplier's balance: the sum over its live rows (0 without rows).
  [[nodiscard]] Result<double> SumBalance(int64_t supplier_id) const;
  // The balance over the supplier's live rows dated before `before`, the
  // rows of that very instant's day after midnight left out.
  [[nodiscard]] Result<double> SumBalanceBefore(int64_t supplier_id, const ZonedTime& before) const;
  // The live purchase's invoice amount and the sum of the live payment rows
  // that reference it.
  [[nodiscard]] Result<InvoiceAndPaid> PurchaseInvoiceAndPaid(int64_t purchase_id) const;
  // Whether `purchase_id` is a live purchase of `supplier_id`.
  [[nodiscard]] Result<bool> IsLivePurchaseOf(int64_t purchase_id, int64_t supplier_id) const;
};

// The ledger's writes. One writer made on the database serves every request
// (each call a write transaction of its own); purchases bind a copy to their
// transaction with WithTx(conn), which leaves this one unchanged:
//
//     auto row = ledger_writer_.WithTx(tx).Save(
//         {.SupplierId = s, .TransactionType = supplier_account::kPurchase,
//          .ReferenceType = supplier_account::kPurchaseReference, .ReferenceId = id,
//          .Amount = supplier_account::SignFor(supplier_account::kPurchase) * std::fabs(invoice), ...});
//
// The operations on existing rows touch only live rows, stamp them with the
// data layer's clock (UTC), and succeed when no row matches.
class SupplierAccountWriter : public db::Repository<SupplierAccountWriter> {
 public:
  using Repository::Repository;
  // ID 0 inserts the row and answers it with its new ID; any other ID writes
  // every column of that row. The amount is stored as given.
  [[nodiscard]] Result<SupplierAccount> Save(const SupplierAccount& row) const;
  // Soft-deletes every live row of the reference.
  [[nodiscard]] Status SoftDeleteByReference(std::string_view reference_type, int64_t reference_id) const;
  // Sets `amount` (already signed) on every live row of the reference and type.
  [[nodiscard]] Status UpdateReferenceAmount(std::string_view reference_type, int64_t reference_id,
                                             std::string_view transaction_type, double amount) const;
  // Moves every live row of the reference, whatever its type, to `supplier_id`.
  [[nodiscard]] Status UpdateReferenceSupplier(std::string_view reference_type, int64_t reference_id,
                                               int64_t supplier_id) const;
};

// The indexes the ledger's queries rely on (created by the server at start):
// a supplier's balance, the balances of the supplier list, a supplier's
// statement in date order.
std::span<const std::string_view> SupplierAccountIndexes();

}  // namespace quelmar::supplier_account
