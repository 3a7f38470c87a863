// Rules of the purchases: the list and the totals, the stock task's reader,
// and a creation.
//
// A creation stores the purchase, its lines, its supplier-ledger rows (the
// invoice owed, the payments made) and its `stock_movement` task in one
// write transaction: a client's retry after any failure finds nothing to
// duplicate, and no purchase is ever stored without the task that brings
// its goods into stock. The products are read before that transaction, all
// on one pooled connection given back before it begins, so that the write
// lock is held only for the writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/httpkit/json_writer.h"
#include "internal/product/repository.h"
#include "internal/purchase/errors.h"
#include "internal/purchase/repository.h"
#include "internal/supplier_account/repository.h"
#include "internal/taskqueue/queue.h"
#include "internal/warehouse/tasks/readers.h"

namespace quelmar::purchase {

// The task that moves a purchase's goods into stock: its reference type
// and attempts.
inline constexpr char kPurchaseOrderReference[] = "purchase_order";
inline constexpr int kStockTaskAttempts = 5;
// How far the payments given with a purchase may pass its invoice.
inline constexpr double kPaymentTolerance = 0.0001;

// --- the input of a creation, a correction and an import --------------------

struct SavePurchaseItemParams {
  int64_t ID = 0;  // a line of the purchase (corrections); 0 for a new line
  int64_t ProductId = 0;
  double Qty = 0;
  double CostPrice = 0;
  int64_t OptionId = 0;
  int64_t OptionValueId = 0;
  int64_t WarehouseId = 0;  // 0: kFallbackWarehouseID
};

struct SavePurchasePaymentMethodParams {
  std::string Method;
  double Amount = 0;
  std::string Description;
};

struct SavePurchaseParams {
  int64_t SupplierId = 0;  // 0 or below: no supplier
  int64_t UserId = 0;
  std::string Type;
  std::string InvoiceReference;
  double InvoiceAmount = 0;
  double ShippingCost = 0;
  std::string Status;  // not stored by a creation: a purchase is born "completed"
  double Vat = 0;
  std::vector<SavePurchaseItemParams> OrderItems;
  std::vector<SavePurchasePaymentMethodParams> PaymentMethods;
};

// The parameters as the internal log texts print them.
std::string Describe(const SavePurchaseParams& p);

// The purchase a service answers: only its id.
struct PurchaseRef {
  int64_t ID = 0;
};

// --- the list ---------------------------------------------------------------

// The list's filter with its page (a limit of 0 or less: every match).
struct FindPurchaseParams : PurchaseOrderFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

std::string Describe(const FindPurchaseParams& p);

// Answer records.
struct PurchaseItemAnswer {
  const PurchaseItem& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct PurchasePaymentAnswer {
  const PurchasePayment& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct PurchaseAnswer {
  const Purchase& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"purchase_orders": [...] or null, "meta": {"total": n}}
struct PurchaseOrderResponse {
  PurchasePage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};

// Every read of purchases above the repository. Reads on pooled
// connections, or, bound with WithTx, on the caller's transaction.
// Stateless: shared by every request and worker.
class PurchaseOrderReaderService {
 public:
  explicit PurchaseOrderReaderService(db::Database& db) : Repository(db) {}
  [[nodiscard]] PurchaseOrderReaderService WithTx(db::Conn& tx) const {
    return PurchaseOrderReaderService(Repository.WithTx(tx));
  }

  // Errors: "fail to find purchase order with params <params> <cause>".
  [[nodiscard]] Result<PurchaseOrderResponse> FindPurchaseOrders(const FindPurchaseParams& params) const;
  // The purchase totals of a date range (only the filter's dates count);
  // a failing query is its error, never zeros that pass for "no purchases".
  [[nodiscard]] Result<PurchaseSummary> FindTotalBy(const PurchaseOrderFilter& filter) const {
    return Repository.FindTotalBy(filter);
  }

 private:
  explicit PurchaseOrderReaderService(PurchaseReaderRepository repository) : Repository(std::move(repository)) {}
  PurchaseReaderRepository Repository;
};

// The purchase reader of the stock task: one purchase's live lines by id. A
// line stored without a warehouse (0 or NULL, older rows) moves into
// kFallbackWarehouseID, where the lines written now go.
class PurchaseStockReader final : public warehouse::tasks::PurchaseStockMovementService {
 public:
  // `reader` must outlive the adapter.
  explicit PurchaseStockReader(const PurchaseOrderReaderService& reader) : reader_(reader) {}
  Result<warehouse::tasks::PurchaseOrderResponse> FindPurchaseOrders(
      const warehouse::tasks::FindPurchaseParams& params) const override;

 private:
  const PurchaseOrderReaderService& reader_;
};

// --- the creation -----------------------------------------------------------

class PurchaseCreatorService {
 public:
  // `products` loads the lines' products; `ledger_reader` and
  // `ledger_writer` are the supplier ledger's, bound to the creation's
  // transaction; `utc_clock` dates the purchases and their ledger rows (the
  // database's clock when null). All must outlive the service.
  PurchaseCreatorService(db::Database& db, taskqueue::Queue& queue, const product::ProductReader& products,
                         const supplier_account::SupplierAccountReader& ledger_reader,
                         const supplier_account::SupplierAccountWriter& ledger_writer,
                         const Clock* utc_clock = nullptr);

  // Stores the purchase ("completed", dated now) and answers its new id.
  // Refusals, with nothing written:
  //   ErrInvalidPaymentData: an invoice or a payment below 0, or a payment
  //     (not 0) without a supplier;
  //   ErrPaymentExceedsTotal: payments above an invoice above 0 by more than
  //     kPaymentTolerance;
  //   ErrNotFound: a line whose product is not live ("no product found with
  //     id N, not found");
  //   warehouse::ErrWarehouseNotFound: a line naming a warehouse that is not
  //     live;
  //   kErrAmountOutOfRange: the payments' sum, or the supplier's balance
  //     after the purchase, out of the amount range.
  // A negative quantity or cost of a line is stored as 0. Any other failure
  // (a `type` the table refuses included) writes nothing either.
  [[nodiscard]] Result<PurchaseRef> CreatePurchase(const SavePurchaseParams& params) const;

 private:
  // The purchase with its lines, built from the live products.
  [[nodiscard]] Result<Purchase> Build(const SavePurchaseParams& params, const ZonedTime& now) const;
  // The purchase's writes on the creation's transaction `tx`; the new id.
  [[nodiscard]] Result<int64_t> Store(db::Conn& tx, const SavePurchaseParams& params, const Purchase& purchase) const;

  db::Database& db_;
  taskqueue::Queue& queue_;
  PurchaseWriter writer_;
  const product::ProductReader& products_;
  const supplier_account::SupplierAccountReader& ledger_reader_;
  const supplier_account::SupplierAccountWriter& ledger_writer_;
  const Clock* clock_;
};

}  // namespace quelmar::purchase
